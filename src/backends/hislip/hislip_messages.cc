#include "backends/hislip/hislip_messages.h"

#include <array>

namespace hislip {

namespace {

constexpr char PROLOGUE[2] = {'H', 'S'};

void putBigEndian(Text& out, uint64_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
    out += static_cast<char>((value >> shift) & 0xFF);
}

uint64_t getBigEndian(const char* bytes, int n) {
  uint64_t value = 0;
  for (int i = 0; i < n; ++i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
  return value;
}

struct Named {
  uint8_t number;
  TextView name;
};

constexpr Named TYPE_NAMES[] = {
    {INITIALIZE, "Initialize"},
    {INITIALIZE_RESPONSE, "InitializeResponse"},
    {FATAL_ERROR, "FatalError"},
    {ERROR, "Error"},
    {ASYNC_LOCK, "AsyncLock"},
    {ASYNC_LOCK_RESPONSE, "AsyncLockResponse"},
    {DATA, "Data"},
    {DATA_END, "DataEnd"},
    {DEVICE_CLEAR_COMPLETE, "DeviceClearComplete"},
    {DEVICE_CLEAR_ACKNOWLEDGE, "DeviceClearAcknowledge"},
    {ASYNC_REMOTE_LOCAL_CONTROL, "AsyncRemoteLocalControl"},
    {ASYNC_REMOTE_LOCAL_RESPONSE, "AsyncRemoteLocalResponse"},
    {TRIGGER, "Trigger"},
    {INTERRUPTED, "Interrupted"},
    {ASYNC_INTERRUPTED, "AsyncInterrupted"},
    {ASYNC_MAXIMUM_MESSAGE_SIZE, "AsyncMaximumMessageSize"},
    {ASYNC_MAXIMUM_MESSAGE_SIZE_RESPONSE, "AsyncMaximumMessageSizeResponse"},
    {ASYNC_INITIALIZE, "AsyncInitialize"},
    {ASYNC_INITIALIZE_RESPONSE, "AsyncInitializeResponse"},
    {ASYNC_DEVICE_CLEAR, "AsyncDeviceClear"},
    {ASYNC_SERVICE_REQUEST, "AsyncServiceRequest"},
    {ASYNC_STATUS_QUERY, "AsyncStatusQuery"},
    {ASYNC_STATUS_RESPONSE, "AsyncStatusResponse"},
    {ASYNC_DEVICE_CLEAR_ACKNOWLEDGE, "AsyncDeviceClearAcknowledge"},
};

constexpr Named FATAL_NAMES[] = {
    {FATAL_UNIDENTIFIED, "unidentified error"},
    {FATAL_BAD_HEADER, "poorly formed message header"},
    {FATAL_CHANNELS_NOT_ESTABLISHED, "both channels not established"},
    {FATAL_INVALID_INITIALIZATION, "invalid initialization sequence"},
    {FATAL_TOO_MANY_CLIENTS, "maximum number of clients exceeded"},
};

constexpr Named ERROR_NAMES[] = {
    {ERROR_UNIDENTIFIED, "unidentified error"},
    {ERROR_UNRECOGNIZED_TYPE, "unrecognized message type"},
    {ERROR_UNRECOGNIZED_CONTROL, "unrecognized control code"},
    {ERROR_UNRECOGNIZED_VENDOR_TYPE, "unrecognized vendor defined message"},
    {ERROR_TOO_LARGE, "message too large"},
};

template <size_t N>
TextView nameIn(const Named (&table)[N], uint8_t number, TextView otherwise) {
  for (const Named& row : table)
    if (row.number == number) return row.name;
  return otherwise;
}

}  // namespace

Text encodeHeader(const Header& header) {
  Text out(PROLOGUE, sizeof PROLOGUE);
  out += static_cast<char>(header.type);
  out += static_cast<char>(header.control);
  putBigEndian(out, header.parameter, 4);
  putBigEndian(out, header.payloadLength, 8);
  return out;
}

Text encodeMessage(uint8_t type, uint8_t control, uint32_t parameter, TextView payload) {
  Text out = encodeHeader({type, control, parameter, payload.size()});
  out += payload;
  return out;
}

std::optional<Header> decodeHeader(const char* bytes) {
  if (bytes[0] != PROLOGUE[0] || bytes[1] != PROLOGUE[1]) return std::nullopt;
  Header header;
  header.type = static_cast<uint8_t>(bytes[2]);
  header.control = static_cast<uint8_t>(bytes[3]);
  header.parameter = static_cast<uint32_t>(getBigEndian(bytes + 4, 4));
  header.payloadLength = getBigEndian(bytes + 8, 8);
  return header;
}

Text encodeSize(uint64_t size) {
  Text out;
  putBigEndian(out, size, 8);
  return out;
}

std::optional<uint64_t> decodeSize(TextView payload) {
  if (payload.size() != 8) return std::nullopt;
  return getBigEndian(payload.data(), 8);
}

TextView messageTypeName(uint8_t type) {
  return nameIn(TYPE_NAMES, type, type >= FIRST_VENDOR_TYPE ? "vendor defined message" : "unknown message");
}

TextView fatalErrorName(uint8_t code) { return nameIn(FATAL_NAMES, code, "unknown fatal error"); }

TextView errorName(uint8_t code) { return nameIn(ERROR_NAMES, code, "unknown error"); }

MessageReader::Result MessageReader::next(Message& message) {
  if (pending_.size() < HEADER_SIZE) return Result::NEED_MORE;
  const std::optional<Header> header = decodeHeader(pending_.data());
  if (!header) return Result::BAD_HEADER;
  if (header->payloadLength > maxPayload_) return Result::TOO_LARGE;
  const size_t whole = HEADER_SIZE + static_cast<size_t>(header->payloadLength);
  if (pending_.size() < whole) return Result::NEED_MORE;
  message.header = *header;
  message.payload.assign(pending_, HEADER_SIZE, whole - HEADER_SIZE);
  pending_.erase(0, whole);
  return Result::MESSAGE;
}

}  // namespace hislip
