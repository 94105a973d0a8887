#include "backends/command_bytes.h"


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
