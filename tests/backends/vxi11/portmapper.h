// The portmapper (rpcbind) as the tests that need one find or start it.
#pragma once

#include <unistd.h>

#include <string>

#include "backends/vxi11/rpc_channel.h"

// Whether a portmapper takes a connection on 127.0.0.1.
inline bool portmapperAnswers() {
  std::string problem;
  return RpcChannel::connect("127.0.0.1", 111, {100000, 2}, Deadline::ofTimeout(1), problem) !=
         nullptr;
}

// The portmapper's program, or empty when rpcbind is not installed.
inline std::string rpcbindPath() {
  for (const char* path : {"/usr/sbin/rpcbind", "/sbin/rpcbind"})
    if (::access(path, X_OK) == 0) return path;
  return {};
}
