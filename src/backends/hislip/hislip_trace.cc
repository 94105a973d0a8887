#include "backends/hislip/hislip_trace.h"

#include <algorithm>
#include <cstdio>

#include "runtime/wire_trace.h"

using namespace hislip;

namespace {

constexpr TextView LAYER = "hislip";
constexpr size_t SHOWN_PAYLOAD = 64;

// The types whose parameter is a message id.
constexpr uint8_t WITH_MESSAGE_ID[] = {
    DATA, DATA_END, TRIGGER, INTERRUPTED, ASYNC_INTERRUPTED, ASYNC_REMOTE_LOCAL_CONTROL,
    ASYNC_STATUS_QUERY,
};

bool carriesMessageId(uint8_t type) {
  return std::find(std::begin(WITH_MESSAGE_ID), std::end(WITH_MESSAGE_ID), type) !=
         std::end(WITH_MESSAGE_ID);
}

std::string hex8(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string controlWords(const Header& header) {
  std::string words = "control " + std::to_string(header.control);
  if (header.type == FATAL_ERROR) words += " (" + std::string(fatalErrorName(header.control)) + ")";
  if (header.type == ERROR) words += " (" + std::string(errorName(header.control)) + ")";
  return words;
}

// The maximum message sizes are numbers, not data.
std::string payloadWords(const Header& header, TextView first) {
  if (header.payloadLength == 0) return "";
  const bool size =
      header.type == ASYNC_MAXIMUM_MESSAGE_SIZE || header.type == ASYNC_MAXIMUM_MESSAGE_SIZE_RESPONSE;
  if (size && decodeSize(first)) return " size " + std::to_string(*decodeSize(first));
  return " " + traceBytes(first, static_cast<size_t>(header.payloadLength));
}

}  // namespace

std::string HislipTrace::prefix() const {
  return std::string(channel_) + (sending_ ? " > " : " < ");
}

std::string HislipTrace::headerWords(const Header& header) {
  return std::string(messageTypeName(header.type)) + " " + controlWords(header) +
         (carriesMessageId(header.type) ? " id " : " parameter ") + hex8(header.parameter) +
         " length " + std::to_string(header.payloadLength);
}

void HislipTrace::messageDone() {
  wireTrace(LAYER, prefix() + headerWords(decoded_) + payloadWords(decoded_, first_));
  header_.clear();
  first_.clear();
  inPayload_ = false;
  taken_ = 0;
}

void HislipTrace::pass(TextView bytes) {
  while (!bytes.empty() || (inPayload_ && taken_ == decoded_.payloadLength)) {
    if (inPayload_) {
      const size_t n = static_cast<size_t>(
          std::min<uint64_t>(bytes.size(), decoded_.payloadLength - taken_));
      if (first_.size() < SHOWN_PAYLOAD)
        first_.append(bytes.substr(0, std::min(n, SHOWN_PAYLOAD - first_.size())));
      taken_ += n;
      bytes.remove_prefix(n);
      if (taken_ == decoded_.payloadLength) messageDone();
      continue;
    }
    const size_t n = std::min(bytes.size(), HEADER_SIZE - header_.size());
    header_.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    if (header_.size() < HEADER_SIZE) return;
    // A header that is not one stops the stream; the line says what came.
    if (const auto header = decodeHeader(header_.data())) {
      decoded_ = *header;
      inPayload_ = true;
    } else {
      wireTrace(LAYER, prefix() + "not a message header: " + traceBytes(header_));
      header_.clear();
    }
  }
}

void HislipTrace::fail(const std::string& why) {
  if (!inPayload_) {
    wireTrace(LAYER, prefix() + why + ", awaiting a message");
    return;
  }
  std::string line = prefix() + headerWords(decoded_) + ": " + why;
  if (taken_ > 0) line += ", after " + std::to_string(taken_) + " of its payload bytes";
  wireTrace(LAYER, line);
}

void HislipTrace::failSend(TextView message, const std::string& why) {
  const auto header =
      message.size() >= HEADER_SIZE ? decodeHeader(message.data()) : std::nullopt;
  wireTrace(LAYER, prefix() + (header ? headerWords(*header) + ": " : "") + why);
}
