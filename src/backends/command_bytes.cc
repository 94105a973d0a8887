#include "backends/command_bytes.h"

#include <cstdio>

namespace {

// The address bytes of one party: its primary address and its secondary
// address when it has one.
Text partyAddress(unsigned char base, DeviceAddress party) {
  Text bytes(1, static_cast<char>(base + party.primary));
  if (party.secondary >= 0) bytes += static_cast<char>(ieee488::SECONDARY_BASE + party.secondary);
  return bytes;
}

Text addressing(unsigned char ownBase, DeviceAddress own, unsigned char deviceBase,
                DeviceAddress device) {
  return static_cast<char>(ieee488::UNL) + partyAddress(ownBase, own) +
         partyAddress(deviceBase, device);
}

constexpr DeviceAddress INTERFACE{INTERFACE_BUS_ADDRESS, -1};

}  // namespace

Text listenAddressing(DeviceAddress device) { return listenAddressing(device, INTERFACE); }

Text talkAddressing(DeviceAddress device) { return talkAddressing(device, INTERFACE); }

Text listenAddressing(DeviceAddress device, DeviceAddress own) {
  return addressing(ieee488::TALK_BASE, own, ieee488::LISTEN_BASE, device);
}

Text talkAddressing(DeviceAddress device, DeviceAddress own) {
  return addressing(ieee488::LISTEN_BASE, own, ieee488::TALK_BASE, device);
}

namespace {

struct UniversalCommand {
  unsigned char byte;
  const char* name;
};

constexpr UniversalCommand COMMAND_NAMES[] = {
    {0x01, "GTL"}, {ieee488::SDC, "SDC"}, {0x05, "PPC"}, {0x08, "GET"},
    {0x09, "TCT"}, {0x11, "LLO"},         {ieee488::DCL, "DCL"}, {0x15, "PPU"},
    {ieee488::SPE, "SPE"}, {ieee488::SPD, "SPD"}, {ieee488::UNL, "UNL"}, {ieee488::UNT, "UNT"},
};

std::string commandMessage(unsigned char byte) {
  const unsigned char command = byte & ieee488::COMMAND_MASK;
  for (const UniversalCommand& known : COMMAND_NAMES)
    if (known.byte == command) return known.name;
  if (command >= ieee488::SECONDARY_BASE) return "SAD " + std::to_string(command);
  if (command >= ieee488::TALK_BASE) return "TAD " + std::to_string(command - ieee488::TALK_BASE);
  if (command >= ieee488::LISTEN_BASE) return "LAD " + std::to_string(command - ieee488::LISTEN_BASE);
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", byte);
  return hex;
}

}  // namespace

std::string commandMessages(TextView bytes) {
  std::string messages;
  for (const char byte : bytes) {
    if (!messages.empty()) messages += ' ';
    messages += commandMessage(static_cast<unsigned char>(byte));
  }
  return messages;
}
