// A VXI-11 core channel on 127.0.0.1 that answers as a test tells it:
// create_link and destroy_link as a server would, every other call with the
// reply that the test's script gives, which may be malformed, oversized,
// late, cut short or missing. It serves one connection, on a thread of its
// own, until it is destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/text.h"

// Helpers of the VXI-11 tests, apart from those of other tests.
namespace vxi11test {

// An XDR encoder for replies and for the test's look at calls.
struct Xdr {
  Text bytes;
  Xdr& word(uint32_t value);
  Xdr& opaque(TextView data);  // length, data, padding to 4
};

struct FakeReply {
  enum Kind {
    RESULT,   // bytes are the procedure's result after a successful reply header
    RECORD,   // bytes go out as they are, record marking and all
    TRICKLE,  // a RESULT sent one byte every tenth of a second
    NONE,     // no reply at all
    CLOSE,    // the connection is closed
  };
  Kind kind = RESULT;
  Text bytes;
  bool wrongXid = false;   // answers another call
  bool denied = false;     // the call rejected (RPC version mismatch) instead
  bool thenClose = false;  // the connection closed after the reply
  size_t fragment = 0;     // a RESULT in record fragments of this many bytes (0: one)
};

struct FakeCall {
  uint32_t procedure;
  Text arguments;  // after the call header
  // The n-th 32-bit word of the arguments.
  uint32_t word(size_t n) const;
};

class FakeVxi11Server {
 public:
  using Script = std::function<FakeReply(const FakeCall&)>;

  explicit FakeVxi11Server(Script script);
  ~FakeVxi11Server();

  uint16_t port() const { return port_; }
  // The calls other than create_link and destroy_link, in order.
  std::vector<FakeCall> calls();

 private:
  void serve();
  bool answer(int connection, const FakeCall& call, uint32_t xid);

  Script script_;
  int listener_ = -1;
  int stopPipe_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::vector<FakeCall> calls_;
  std::thread thread_;
};

}  // namespace vxi11test
