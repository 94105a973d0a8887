#include "server/hislip_test_client.h"

namespace servertest {

using namespace hislip;

namespace {

constexpr uint64_t MAX_TEST_PAYLOAD = 4u << 20;
constexpr uint16_t TEST_VENDOR = 'T' << 8 | 'C';

}  // namespace

bool HislipTestClient::sendMessage(uint8_t type, uint8_t control, uint32_t parameter,
                                   TextView payload) {
  return send(encodeMessage(type, control, parameter, payload));
}

std::optional<Message> HislipTestClient::receive(double boundSeconds) {
  const double deadline = secondsNow() + boundSeconds;
  char header[HEADER_SIZE];
  if (!readExactly(header, HEADER_SIZE, deadline)) return std::nullopt;
  const std::optional<Header> decoded = decodeHeader(header);
  if (!decoded || decoded->payloadLength > MAX_TEST_PAYLOAD) return std::nullopt;
  Message message{*decoded, Text(static_cast<size_t>(decoded->payloadLength), '\0')};
  if (!readExactly(message.payload.data(), message.payload.size(), deadline)) return std::nullopt;
  return message;
}

std::optional<Message> HislipTestClient::receive(uint8_t type, double boundSeconds) {
  std::optional<Message> message = receive(boundSeconds);
  if (!message || message->header.type != type) return std::nullopt;
  return message;
}

HislipTestSession::HislipTestSession(uint16_t port, double boundSeconds, int receiveBuffer)
    : sync(port, receiveBuffer), async(port) {
  sync.sendMessage(INITIALIZE, 0, initializeParameter(PROTOCOL_1_0, TEST_VENDOR), "hislip0");
  const auto answer = sync.receive(INITIALIZE_RESPONSE, boundSeconds);
  if (!answer) return;
  id = static_cast<uint16_t>(answer->header.parameter);
  async.sendMessage(ASYNC_INITIALIZE, 0, id);
  opened = async.receive(ASYNC_INITIALIZE_RESPONSE, boundSeconds).has_value();
}

std::optional<Text> HislipTestSession::query(TextView program, double boundSeconds) {
  const uint32_t messageId = nextId;
  nextId += MESSAGE_ID_STEP;
  if (!sync.sendMessage(DATA_END, 0, messageId, program)) return std::nullopt;
  Text response;
  while (true) {
    const std::optional<Message> message = sync.receive(boundSeconds);
    if (!message || message->header.parameter != messageId) return std::nullopt;
    if (message->header.type != DATA && message->header.type != DATA_END) return std::nullopt;
    response += message->payload;
    if (message->header.type == DATA_END) return response;
  }
}

}  // namespace servertest
