// A HiSLIP server on 127.0.0.1 for tests and the benchmark: the simulated
// instrument behind HislipSession, on a thread of its own, serving until it
// is destroyed. It can also misbehave as a test tells it, and it records
// every message that clients send.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backends/hislip/hislip_messages.h"
#include "backends/sim/simulated_bus.h"
#include "support/manual_clock.h"
#include "support/server_thread.h"

namespace hisliptest {

enum class Fault {
  NONE,
  FATAL_AT_INITIALIZE,   // Initialize is answered with FatalError 4 (too many clients)
  SILENT_AT_INITIALIZE,  // Initialize is never answered
  VERSION_2,             // InitializeResponse names protocol 2.0
  OVERLAP,               // InitializeResponse prefers overlap mode
  OVERSIZED,             // a response message one byte larger than the client takes
  BAD_HEADER,            // a response message without the "HS" prologue
  ERROR_ON_DATA,         // every DataEnd is answered with Error instead of a response
  STOP_AFTER,            // every connection closed after stopAfter response bytes
  FATAL_AFTER,           // FatalError after stopAfter response bytes, then closed
  SILENT_ASYNC,          // the asynchronous channel is never answered
  SILENT_AFTER,          // after stopAfter response bytes nothing more on either channel
  VENDOR_MESSAGE,        // a message of a maker's own type before each response
  RAW_RESPONSE,          // rawResponse's bytes, as they are, answer a DataEnd; then closed
  UNKNOWN_ID,            // responses name no message: their id is UNKNOWN_MESSAGE_ID
  EMPTY_END,             // a response's last bytes come as Data, then an empty DataEnd
  EMPTY_END_HELD,        // as EMPTY_END, the empty DataEnd held until releaseHeld()
};

struct ServerSetup {
  SimOptions instrument;
  size_t responseSize = 64 * 1024;  // payload of each response message
  uint64_t maximumMessageSize = 1 << 20;  // the largest payload it takes
  Fault fault = Fault::NONE;
  uint64_t stopAfter = 0;
  Text rawResponse;
  Text faultText;  // the text of FATAL_AT_INITIALIZE's FatalError, ERROR_ON_DATA's Error
  bool resetOnClose = false;  // every connection reset when closed (no TIME_WAIT)
  // The client's clock, held for this server: told when a message is left
  // without an answer.
  ManualClock* clock = nullptr;
};

struct SeenMessage {
  bool async;
  hislip::Header header;
  Text payload;
};

class HislipTestServer {
 public:
  explicit HislipTestServer(const ServerSetup& setup);
  ~HislipTestServer();
  HislipTestServer(const HislipTestServer&) = delete;
  HislipTestServer& operator=(const HislipTestServer&) = delete;

  uint16_t port() const { return port_; }
  std::string setting() const { return "hislip://127.0.0.1:" + std::to_string(port_); }
  // What clients sent, in order.
  std::vector<SeenMessage> seen();
  // Sends what EMPTY_END_HELD holds back.
  void releaseHeld();

 private:
  struct Connection;
  void serve();
  void accept();
  bool handle(Connection& connection);
  bool handleMessage(Connection& connection, const hislip::Message& message);
  // No answer to the message for now; true (the connection stays).
  bool leaveUnanswered();
  void fillResponses(Connection& connection);
  void stopEverything(Connection& connection);
  void queue(Connection& connection, const hislip::Message& message);
  Connection* syncOf(uint16_t session);
  Connection* asyncOf(uint16_t session);
  Text faultText(TextView usual) const {
    return setup_.faultText.empty() ? Text(usual) : setup_.faultText;
  }

  ServerSetup setup_;
  SimulatedBus bus_;
  int listener_ = -1;
  uint16_t port_ = 0;
  uint16_t nextSession_ = 1;
  uint64_t responseBytes_ = 0;
  uint32_t lastVendorFor_ = 0;  // the response that the last vendor message came before
  Text held_;                   // for the synchronous channel, until releaseHeld()
  bool stopped_ = false;
  bool silent_ = false;  // SILENT_AFTER reached: nothing is answered any more
  std::vector<Connection*> connections_;
  std::mutex mutex_;
  std::vector<SeenMessage> seen_;
  ServerThread thread_;
};

}  // namespace hisliptest
