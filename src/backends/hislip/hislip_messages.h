// HiSLIP messages as they travel on either channel: a 16-byte header ("HS",
// the message type, the control code, the 32-bit message parameter and the
// 64-bit payload length, big-endian) and the payload. Shared by the client
// and by any server; no sockets here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "runtime/text.h"

namespace hislip {

constexpr uint16_t DEFAULT_PORT = 4880;
constexpr size_t HEADER_SIZE = 16;
constexpr uint16_t PROTOCOL_1_0 = 0x0100;  // major in the high byte, minor in the low
// The first message id a client uses, after a device clear as at the start.
constexpr uint32_t FIRST_MESSAGE_ID = 0xFFFFFF00u;
constexpr uint32_t MESSAGE_ID_STEP = 2;
// The id a server gives a response when it does not name the message it
// answers; never one of a client's own (those are even).
constexpr uint32_t UNKNOWN_MESSAGE_ID = 0xFFFFFFFFu;

enum MessageType : uint8_t {
  INITIALIZE = 0,
  INITIALIZE_RESPONSE = 1,
  FATAL_ERROR = 2,
  ERROR = 3,
  ASYNC_LOCK = 4,
  ASYNC_LOCK_RESPONSE = 5,
  DATA = 6,
  DATA_END = 7,
  DEVICE_CLEAR_COMPLETE = 8,
  DEVICE_CLEAR_ACKNOWLEDGE = 9,
  ASYNC_REMOTE_LOCAL_CONTROL = 10,
  ASYNC_REMOTE_LOCAL_RESPONSE = 11,
  TRIGGER = 12,
  INTERRUPTED = 13,
  ASYNC_INTERRUPTED = 14,
  ASYNC_MAXIMUM_MESSAGE_SIZE = 15,
  ASYNC_MAXIMUM_MESSAGE_SIZE_RESPONSE = 16,
  ASYNC_INITIALIZE = 17,
  ASYNC_INITIALIZE_RESPONSE = 18,
  ASYNC_DEVICE_CLEAR = 19,
  ASYNC_SERVICE_REQUEST = 20,
  ASYNC_STATUS_QUERY = 21,
  ASYNC_STATUS_RESPONSE = 22,
  ASYNC_DEVICE_CLEAR_ACKNOWLEDGE = 23,
};
// The last type of protocol 1.0; from FIRST_VENDOR_TYPE on, a maker's own.
constexpr uint8_t LAST_MESSAGE_TYPE = ASYNC_DEVICE_CLEAR_ACKNOWLEDGE;
constexpr uint8_t FIRST_VENDOR_TYPE = 128;

// The control code of a FatalError message.
enum FatalErrorCode : uint8_t {
  FATAL_UNIDENTIFIED = 0,
  FATAL_BAD_HEADER = 1,
  FATAL_CHANNELS_NOT_ESTABLISHED = 2,
  FATAL_INVALID_INITIALIZATION = 3,
  FATAL_TOO_MANY_CLIENTS = 4,
};

// The control code of an Error message (the connection goes on).
enum ErrorCode : uint8_t {
  ERROR_UNIDENTIFIED = 0,
  ERROR_UNRECOGNIZED_TYPE = 1,
  ERROR_UNRECOGNIZED_CONTROL = 2,
  ERROR_UNRECOGNIZED_VENDOR_TYPE = 3,
  ERROR_TOO_LARGE = 4,
};

// Control code bits.
constexpr uint8_t RMT_DELIVERED = 1;     // client's Data, DataEnd, Trigger
constexpr uint8_t OVERLAP_MODE = 1;      // InitializeResponse, the clear acknowledgements

// AsyncRemoteLocalControl requests.
constexpr uint8_t REN_DISABLE = 0;
constexpr uint8_t REN_ENABLE = 1;

struct Header {
  uint8_t type = 0;
  uint8_t control = 0;
  uint32_t parameter = 0;
  uint64_t payloadLength = 0;
};

struct Message {
  Header header;
  Text payload;
};

// The 16 header bytes.
Text encodeHeader(const Header& header);
// A whole message; its header's length is the payload's.
Text encodeMessage(uint8_t type, uint8_t control, uint32_t parameter, TextView payload = {});
// The header in the first HEADER_SIZE bytes, or nullopt when they do not
// start with "HS".
std::optional<Header> decodeHeader(const char* bytes);

// Big-endian 64-bit payloads (the maximum message sizes).
Text encodeSize(uint64_t size);
std::optional<uint64_t> decodeSize(TextView payload);

// The parameter of Initialize: the client's protocol version and vendor id.
constexpr uint32_t initializeParameter(uint16_t version, uint16_t vendor) {
  return static_cast<uint32_t>(version) << 16 | vendor;
}

// The words for a type's and a code's number, as problem lines show them.
TextView messageTypeName(uint8_t type);
TextView fatalErrorName(uint8_t code);
TextView errorName(uint8_t code);

// Whole messages out of a byte stream, as they arrive in pieces. A message
// whose payload is longer than maxPayload is not collected: it is an error.
class MessageReader {
 public:
  enum class Result { MESSAGE, NEED_MORE, BAD_HEADER, TOO_LARGE };

  explicit MessageReader(uint64_t maxPayload) : maxPayload_(maxPayload) {}

  void feed(const char* bytes, size_t n) { pending_.append(bytes, n); }
  // The next whole message into message, when one is in.
  Result next(Message& message);

 private:
  uint64_t maxPayload_;
  Text pending_;
};

}  // namespace hislip
