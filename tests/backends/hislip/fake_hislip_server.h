// A HiSLIP instrument on 127.0.0.1 written from the protocol alone, apart
// from the client's code and from the simulator: it opens a session in
// synchronized mode on both channels, answers REN and the device clear,
// answers a query holding "format?" with "BMP\n" and "hardcopy start" with
// a numbered image in Data messages of 2000 bytes. At one point it starts to
// flood: on that channel it sends one kind of message without end, as fast
// as the client takes it, and reads and answers nothing more. Serves on a
// thread of its own until it is destroyed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/text.h"
#include "support/server_thread.h"

namespace hisliptest {

enum class HislipFlood {
  // After floodAfter bytes of the image, on the synchronous channel:
  INTERRUPTED,  // Interrupted with the response's id
  EMPTY_DATA,   // Data without payload, with the response's id
  STALE_DATA,   // Data with the id of the query before
  VENDOR_TYPE,  // a message of a maker's own type (200)
  // In place of an answer, on the asynchronous channel:
  SERVICE_REQUEST_AT_INITIALIZE,  // AsyncServiceRequest for AsyncInitialize
  CLEAR_ACKNOWLEDGE_AT_CLEAR,     // DeviceClearAcknowledge for AsyncDeviceClear
};

struct FakeHislipSetup {
  HislipFlood flood = HislipFlood::INTERRUPTED;
  size_t imageSize = 9000;
  size_t floodAfter = 4000;
};

class FakeHislipServer {
 public:
  using Clock = std::chrono::steady_clock;

  explicit FakeHislipServer(const FakeHislipSetup& setup);
  ~FakeHislipServer();
  FakeHislipServer(const FakeHislipServer&) = delete;
  FakeHislipServer& operator=(const FakeHislipServer&) = delete;

  uint16_t port() const { return port_; }
  std::string setting() const { return "hislip://127.0.0.1:" + std::to_string(port_); }
  // When the flood's first message was queued; nullopt before.
  std::optional<Clock::time_point> floodStart();
  // The bytes that the client's socket took since the flood started.
  uint64_t floodBytes() const { return floodBytes_; }

 private:
  struct Connection;
  void serve();
  bool handle(Connection& connection);
  bool answer(Connection& connection, uint8_t type, uint32_t parameter, TextView payload);
  void startFlood(Connection& connection, Text message);
  bool sendQueued(Connection& connection);

  FakeHislipSetup setup_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::vector<Connection*> connections_;
  std::mutex mutex_;
  std::optional<Clock::time_point> floodStart_;
  std::atomic<uint64_t> floodBytes_ = 0;
  ServerThread thread_;
};

}  // namespace hisliptest
