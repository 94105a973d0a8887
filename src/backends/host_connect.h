// A TCP connection to a host by name or address, the way the network back
// ends make theirs: the name looked up, then each of its addresses tried in
// turn, all within one deadline. Each step is a line of the wire trace
// under the layer that connects, so that the trace of a run that could not
// connect says why:
//
//   look-up "qvx-lab" (7 bytes) -> 192.0.2.10
//   connect 192.0.2.10 port 111 -> refused (Connection refused)
//   connect 127.0.0.1 port 4880 -> connected
#pragma once

#include <cstdint>
#include <string>

#include "runtime/deadline.h"
#include "runtime/text.h"

enum class ConnectFailure {
  NONE,
  NAME_NOT_FOUND,  // the look-up gave no address (or no answer in time)
  NO_ANSWER,       // the host did not answer within the deadline, or cannot be reached
  REFUSED,         // the host answered, and nothing listens on the port
  SIGNALLED,       // a signal cut the look-up or the connect short
  OTHER,
};

struct HostConnection {
  int fd = -1;  // connected, non-blocking, TCP_NODELAY; -1 on failure
  ConnectFailure failure = ConnectFailure::NONE;
  // On failure, what happened, in words: "the host name qvx-lab cannot be
  // found (Name or service not known)", "the host 192.0.2.10 does not
  // answer on TCP port 111 within 2.0 s: is it switched on and on this
  // network, and is the address right?", "the host 127.0.0.1 refused the
  // connection on TCP port 111: nothing listens there".
  std::string words;
};

HostConnection connectToHost(const std::string& host, uint16_t port, Deadline deadline,
                             TextView layer);
