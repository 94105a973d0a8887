#include "backends/usbtmc/usbtmc_messages.h"

#include <algorithm>
#include <cstdio>

#include "runtime/wire_trace.h"

namespace {

constexpr uint8_t DEV_DEP_MSG_OUT = 1;
constexpr uint8_t DEV_DEP_MSG_IN = 2;  // also REQUEST_DEV_DEP_MSG_IN
constexpr uint8_t EOM_BIT = 0x01;
constexpr size_t ATTRIBUTES_BYTE = 8;

uint8_t byteAt(TextView bytes, size_t i) { return static_cast<uint8_t>(bytes[i]); }

struct MessageName {
  uint8_t id;
  bool fromDevice;
  const char* name;
};

constexpr MessageName MESSAGE_NAMES[] = {
    {DEV_DEP_MSG_OUT, false, "DEV_DEP_MSG_OUT"},
    {DEV_DEP_MSG_IN, false, "REQUEST_DEV_DEP_MSG_IN"},
    {DEV_DEP_MSG_IN, true, "DEV_DEP_MSG_IN"},
    {126, false, "VENDOR_SPECIFIC_OUT"},
    {127, false, "REQUEST_VENDOR_SPECIFIC_IN"},
    {127, true, "VENDOR_SPECIFIC_IN"},
    {128, false, "TRIGGER"},
};

std::string messageName(uint8_t id, bool fromDevice) {
  for (const MessageName& known : MESSAGE_NAMES)
    if (known.id == id && known.fromDevice == fromDevice) return known.name;
  return "MsgID " + std::to_string(id);
}

}  // namespace

Text usbtmcHeader(uint8_t id, uint8_t tag, uint32_t size, uint8_t attributes) {
  Text bytes(USBTMC_HEADER_BYTES, '\0');
  bytes[0] = static_cast<char>(id);
  bytes[1] = static_cast<char>(tag);
  bytes[2] = static_cast<char>(static_cast<uint8_t>(~tag));
  for (size_t i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  bytes[ATTRIBUTES_BYTE] = static_cast<char>(attributes);
  return bytes;
}

uint32_t usbtmcTransferSize(TextView header) {
  uint32_t size = 0;
  for (size_t i = 0; i < 4; ++i) size |= static_cast<uint32_t>(byteAt(header, 4 + i)) << (8 * i);
  return size;
}

uint8_t BulkTags::next() {
  last_ = static_cast<uint8_t>(last_ + 1);
  if (last_ == 0) last_ = 1;
  return last_;
}

Text devDepMsgOut(uint8_t tag, TextView bytes, bool endOfMessage) {
  Text message = usbtmcHeader(DEV_DEP_MSG_OUT, tag, static_cast<uint32_t>(bytes.size()),
                        endOfMessage ? EOM_BIT : 0);
  message += bytes;
  message.resize((message.size() + 3) & ~size_t{3}, '\0');
  return message;
}

Text requestDevDepMsgIn(uint8_t tag, uint32_t count) {
  return usbtmcHeader(DEV_DEP_MSG_IN, tag, count, 0);
}

ReplyCheck parseDevDepMsgIn(TextView received, uint8_t tag, uint32_t count, MsgIn& reply) {
  if (received.size() < USBTMC_HEADER_BYTES) return ReplyCheck::REFUSED;
  const uint8_t own = byteAt(received, 1);
  if (byteAt(received, 0) != DEV_DEP_MSG_IN || byteAt(received, 2) != static_cast<uint8_t>(~own))
    return ReplyCheck::REFUSED;
  const uint32_t size = usbtmcTransferSize(received);
  if (size > count || size > received.size() - USBTMC_HEADER_BYTES) return ReplyCheck::REFUSED;
  reply.bytes = received.substr(USBTMC_HEADER_BYTES, size);
  reply.endOfMessage = (byteAt(received, ATTRIBUTES_BYTE) & EOM_BIT) != 0;
  reply.tag = own;
  return own == tag ? ReplyCheck::MATCHED : ReplyCheck::OTHER_TAG;
}

uint32_t requestCount(size_t want, size_t packetBytes) {
  const size_t asked = std::min(want, USBTMC_MAX_IN_BYTES);
  const size_t aligned = (asked + 3) & ~size_t{3};
  const size_t whole = USBTMC_HEADER_BYTES + aligned;
  const bool onBoundary = packetBytes != 0 && whole % packetBytes == 0;
  // Four bytes fewer: the whole reply is then 4 short of a boundary, and a
  // packet holds 8 bytes at least.
  if (onBoundary && aligned > 4) return static_cast<uint32_t>(aligned - 4);
  return static_cast<uint32_t>(asked);
}

std::string describeBulk(TextView transfer, bool fromDevice) {
  if (transfer.size() < USBTMC_HEADER_BYTES)
    return "a transfer too short for a header, " + traceBytes(transfer);
  const uint8_t id = byteAt(transfer, 0);
  const uint8_t attributes = byteAt(transfer, ATTRIBUTES_BYTE);
  char words[96];
  std::snprintf(words, sizeof words, " bTag %u size %u attributes 0x%02X",
                static_cast<unsigned>(byteAt(transfer, 1)),
                static_cast<unsigned>(usbtmcTransferSize(transfer)), static_cast<unsigned>(attributes));
  std::string line = messageName(id, fromDevice) + words;
  const bool carriesData = id == DEV_DEP_MSG_OUT || (id == DEV_DEP_MSG_IN && fromDevice);
  if (!carriesData) return line;
  if ((attributes & EOM_BIT) != 0) line += " (EOM)";
  const TextView data = transfer.substr(USBTMC_HEADER_BYTES);
  return line + " " + traceBytes(data.substr(0, std::min<size_t>(usbtmcTransferSize(transfer), data.size())));
}
