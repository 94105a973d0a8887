// A raw HiSLIP client over loopback connections, for tests of
// qvx-sim-server that must send what no well-behaved client would. Every
// wait is bounded.
#pragma once

#include <cstdint>
#include <optional>

#include "backends/hislip/hislip_messages.h"
#include "server/loopback_client.h"

namespace servertest {

class HislipTestClient : public LoopbackClient {
 public:
  using LoopbackClient::LoopbackClient;

  bool sendMessage(uint8_t type, uint8_t control, uint32_t parameter, TextView payload = {});
  // The next whole message within the bound; nullopt when none came or the
  // connection closed.
  std::optional<hislip::Message> receive(double boundSeconds);
  // The next message within the bound, when it is of this type.
  std::optional<hislip::Message> receive(uint8_t type, double boundSeconds);
};

// A session's two channels, opened as a well-behaved client opens them.
struct HislipTestSession {
  // receiveBuffer: the synchronous channel's SO_RCVBUF, 0 for the default.
  explicit HislipTestSession(uint16_t port, double boundSeconds, int receiveBuffer = 0);

  HislipTestClient sync;
  HislipTestClient async;
  uint16_t id = 0;
  bool opened = false;
  uint32_t nextId = hislip::FIRST_MESSAGE_ID;

  // Sends program as one DataEnd and gathers its response up to the
  // DataEnd that ends it; nullopt when it did not come whole.
  std::optional<Text> query(TextView program, double boundSeconds);
};

}  // namespace servertest
