// A VXI-11 core channel on 127.0.0.1 that answers as a test tells it:
// create_link and destroy_link as a server would, every other call with the
// reply that the test's script gives, which may be malformed, oversized,
// late, cut short or missing. Beside it, an abort channel (its port given
// by create_link): device_abort is answered, and then the call left without
// a reply, if any, gets its reply with error 23 (abort). A flood is such a
// call whose reply never ends: empty record fragments that are not the last,
// as fast as the client takes them, until device_abort ends it. It serves
// one connection of each, on a thread of its own, until it is destroyed.
// Its pauses are real ones, or points of the client's clock when it is
// given one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/text.h"
#include "support/manual_clock.h"
#include "support/server_thread.h"

// Helpers of the VXI-11 tests, apart from those of other tests.
namespace vxi11test {

// The core channel's procedures that the fake and its scripts look at.
inline constexpr uint32_t CREATE_LINK = 10;
inline constexpr uint32_t DEVICE_WRITE = 11;
inline constexpr uint32_t DEVICE_READ = 12;
inline constexpr uint32_t DEVICE_DOCMD = 22;
inline constexpr uint32_t DESTROY_LINK = 23;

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
    FLOOD,    // endless empty fragments that are not the last
  };
  Kind kind = RESULT;
  Text bytes;
  bool wrongXid = false;   // answers another call
  bool denied = false;     // the call rejected (RPC version mismatch) instead
  bool thenClose = false;  // the connection closed after the reply
  size_t fragment = 0;     // a RESULT in record fragments of this many bytes (0: one)
  bool atIoTimeout = false;  // a device_read's RESULT sent once its io_timeout has passed
};

struct FakeSetup {
  bool answerCreateLink = true;  // false: create_link gets no reply
  uint32_t createLinkError = 0;  // the error of every create_link (3: device not accessible)
  bool abortEndsTheCall = true;  // false: device_abort leaves the waiting call waiting
  bool answerAbort = true;       // false: device_abort gets no reply
  bool answerDestroyLink = true;  // false: destroy_link gets no reply
  bool floodCreateLink = false;  // create_link answered with a flood
  bool resetOnClose = false;     // every connection reset when closed (no TIME_WAIT)
  // The client's clock, held for this server: told when a call gets no
  // reply, and what a late reply waits for is a point of it.
  ManualClock* clock = nullptr;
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

  explicit FakeVxi11Server(Script script, FakeSetup setup = {});
  ~FakeVxi11Server();

  uint16_t port() const { return port_; }
  // The calls other than create_link and destroy_link, in order.
  std::vector<FakeCall> calls();
  // The names of every call on both channels, in the order they came.
  std::vector<std::string> log();
  // Calls that got no reply (yet).
  size_t unanswered();
  using Clock = std::chrono::steady_clock;
  // When the first flood began; nullopt before.
  std::optional<Clock::time_point> floodStart();
  // The bytes of floods that the client's socket took.
  uint64_t floodBytes() const { return floodBytes_; }

 private:
  struct Waiting {
    uint32_t procedure = 0;
    uint32_t xid = 0;
    bool flood = false;
  };
  void serve();
  bool serveCall(int connection, bool abortChannel);
  bool answer(int connection, const FakeCall& call, uint32_t xid);
  bool answerAbort(int abortConnection, uint32_t xid);
  void note(uint32_t procedure, bool abortChannel);
  bool flooding();
  void startFlood(uint32_t procedure, uint32_t xid);
  // Sends what the socket takes now of the flood; false when it failed.
  bool flood();
  // No reply to the waiting call for now.
  void leaveUnanswered();
  // Nothing is sent for millis on the client's clock; false when stopped.
  bool pause(uint32_t millis);

  Script script_;
  FakeSetup setup_;
  int listener_ = -1;
  int abortListener_ = -1;
  uint16_t abortPort_ = 0;
  int core_ = -1;
  std::vector<Waiting> waiting_;
  long nextLink_ = 1;
  std::vector<std::string> log_;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::vector<FakeCall> calls_;
  std::optional<Clock::time_point> floodStart_;
  std::atomic<uint64_t> floodBytes_ = 0;
  ServerThread thread_;
};

}  // namespace vxi11test
