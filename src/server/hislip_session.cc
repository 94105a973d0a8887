#include "server/hislip_session.h"

#include <algorithm>

#include "backends/bus_codes.h"
#include "backends/command_bytes.h"

using namespace hislip;

namespace {

constexpr DeviceAddress INSTRUMENT = {1, -1};
constexpr uint16_t VENDOR_ID = 'Q' << 8 | 'S';

Message message(uint8_t type, uint8_t control, uint32_t parameter, Text payload = {}) {
  return {{type, control, parameter, payload.size()}, std::move(payload)};
}

// REN as AsyncRemoteLocalControl asks for it; nullopt for go to local alone.
std::optional<bool> renFor(uint8_t request) {
  constexpr std::optional<bool> REN[] = {false, true, false, true, true, true, std::nullopt};
  return request < std::size(REN) ? REN[request] : std::nullopt;
}

}  // namespace

Message HislipSession::answerInitialize(const Message& initialize, uint16_t sessionId,
                                        bool overlap) {
  const auto clientVersion = static_cast<uint16_t>(initialize.header.parameter >> 16);
  const uint16_t version = std::min(clientVersion, PROTOCOL_VERSION);
  return message(INITIALIZE_RESPONSE, overlap ? OVERLAP_MODE : 0,
                 static_cast<uint32_t>(version) << 16 | sessionId);
}

void HislipSession::deliver(const Message& data) {
  // EOI travels with a byte: an empty DataEnd has nothing to mark.
  if (data.payload.empty()) return;
  bus_.sendCommand(listenAddressing(INSTRUMENT));
  bus_.sendData(data.payload, data.header.type == DATA_END);
}

void HislipSession::onSync(const Message& in, std::vector<Message>& sync,
                           std::vector<Message>& async) {
  switch (in.header.type) {
    case DATA:
    case DATA_END:
      // Only a response that has begun to go out is interrupted.
      if (responding_ && responseSent_) {
        sync.push_back(message(INTERRUPTED, 0, in.header.parameter));
        async.push_back(message(ASYNC_INTERRUPTED, 0, in.header.parameter));
      }
      responding_ = false;
      deliver(in);
      if (in.header.type == DATA_END) {
        responding_ = true;
        responseSent_ = false;
        talkAddressed_ = false;
        responseId_ = in.header.parameter;
      }
      return;
    case DEVICE_CLEAR_COMPLETE: {
      const char sdc = static_cast<char>(ieee488::SDC);
      bus_.sendCommand(listenAddressing(INSTRUMENT) + Text(1, sdc));
      sync.push_back(message(DEVICE_CLEAR_ACKNOWLEDGE, 0, 0));
      return;
    }
    case ERROR:
      return;  // the client's word on a message of ours: nothing to answer
    default:
      sync.push_back(message(ERROR, ERROR_UNRECOGNIZED_TYPE, 0));
  }
}

void HislipSession::onAsync(const Message& in, std::vector<Message>& async) {
  switch (in.header.type) {
    case ASYNC_MAXIMUM_MESSAGE_SIZE:
      clientMaximum_ = decodeSize(in.payload).value_or(MAXIMUM_MESSAGE_SIZE);
      async.push_back(message(ASYNC_MAXIMUM_MESSAGE_SIZE_RESPONSE, 0, 0,
                              encodeSize(maximum_)));
      return;
    case ASYNC_DEVICE_CLEAR:
      responding_ = false;
      async.push_back(message(ASYNC_DEVICE_CLEAR_ACKNOWLEDGE, 0, 0));
      return;
    case ASYNC_REMOTE_LOCAL_CONTROL:
      if (const auto ren = renFor(in.header.control)) bus_.remoteEnable(*ren);
      async.push_back(message(ASYNC_REMOTE_LOCAL_RESPONSE, 0, 0));
      return;
    case ASYNC_INITIALIZE:
      async.push_back(message(ASYNC_INITIALIZE_RESPONSE, 0, VENDOR_ID));
      return;
    case ASYNC_LOCK:
      // The instrument has no lock of its own to offer over HiSLIP.
      async.push_back(message(ERROR, ERROR_UNIDENTIFIED, 0, "unsupported"));
      return;
    case ERROR:
      return;
    default:
      async.push_back(message(ERROR, ERROR_UNRECOGNIZED_TYPE, 0));
  }
}

std::optional<Message> HislipSession::nextResponse() {
  if (!responding_) return std::nullopt;
  if (!talkAddressed_) bus_.sendCommand(talkAddressing(INSTRUMENT));
  talkAddressed_ = true;
  // A client that takes no payload at all (a maximum of 0) can be sent no
  // byte of a response: once the instrument has one, the client gets an
  // Error in its place and the response ends.
  const size_t size = static_cast<size_t>(
      std::max<uint64_t>(1, std::min<uint64_t>(responseSize_, clientMaximum_)));
  Text payload(size, '\0');
  size_t stored = 0;
  int termination = 0;
  const int result = bus_.receiveData(payload.data(), size, true, -1, stored, termination);
  payload.resize(stored);
  if (clientMaximum_ == 0 && stored > 0) {
    responding_ = false;
    return message(ERROR, ERROR_TOO_LARGE, 0,
                   "the response cannot be sent: the maximum message size announced is 0");
  }
  const bool end = result == BUS_OK && (termination & BUS_TERM_EOI) != 0;
  if (end) responding_ = false;
  if (stored == 0 && !end) return std::nullopt;
  responseSent_ = true;
  return message(end ? DATA_END : DATA, 0, responseId_, std::move(payload));
}
