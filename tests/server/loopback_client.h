// One client TCP connection to a server on 127.0.0.1, for tests that send
// what no well-behaved client would. Every wait is bounded.
#pragma once

#include <cstdint>

#include "runtime/text.h"

namespace servertest {

class LoopbackClient {
 public:
  // receiveBuffer: SO_RCVBUF before connecting, 0 for the default.
  explicit LoopbackClient(uint16_t port, int receiveBuffer = 0);
  ~LoopbackClient();
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Sends what the socket takes now, without waiting; false when closed.
  bool sendNow(TextView bytes);
  bool send(TextView bytes);
  // n bytes, all within the deadline (seconds of the steady clock, as
  // secondsNow gives); false when they did not come or the connection closed.
  bool readExactly(char* out, size_t n, double deadline);
  // Whether the server closed the connection within the bound.
  bool closedWithin(double boundSeconds);
  void close();

 private:
  int fd_ = -1;
};

double secondsNow();

}  // namespace servertest
