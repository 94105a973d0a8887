// Finding the hosts that serve an RPC program: a portmapper GETPORT call
// for it (over UDP, for its TCP port) sent at once to the broadcast address
// of each IPv4 interface but loopback (the one set, or else the one its
// address and netmask give) and to the portmapper on 127.0.0.1, and the
// answers taken later, so that the wait for them overlaps other
// work. A portmapper that knows no such server answers port 0, and a host
// counts only once, by the address its answer came from.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "backends/instrument_search.h"
#include "backends/vxi11/rpc_codec.h"
#include "runtime/deadline.h"

class PortmapperSweep {
 public:
  // Sends the calls now.
  explicit PortmapperSweep(RpcProgram program);
  ~PortmapperSweep();
  PortmapperSweep(const PortmapperSweep&) = delete;
  PortmapperSweep& operator=(const PortmapperSweep&) = delete;

  // The hosts that answered with a port, in the order of their answers:
  // those already in, and those that come before the deadline, which is
  // looked at after every datagram, so that a host that keeps answering
  // does not hold it off. A noted signal ends the wait.
  std::vector<HostPort> answers(Deadline deadline);
  // Where the calls went, in words: "by broadcast on eth0 (192.0.2.255)
  // and at 127.0.0.1".
  const std::string& where() const { return where_; }

 private:
  void sendTo(uint32_t address, const std::string& words);
  // One answer taken from the socket: false when none is there.
  bool takeAnswer(std::vector<HostPort>& hosts);

  int fd_ = -1;
  uint32_t xid_;
  std::vector<char> call_;
  std::string where_;
};
