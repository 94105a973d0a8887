#include "bus/command_bytes.h"

#include "bus/bus_address.h"

namespace {

constexpr char UNL = 0x3F;
constexpr int LISTEN_BASE = 0x20;
constexpr int TALK_BASE = 0x40;
constexpr int SECONDARY_BASE = 0x60;

Text addressing(int own, int deviceBase, DeviceAddress device) {
  Text bytes = {UNL, static_cast<char>(own), static_cast<char>(deviceBase + device.primary)};
  if (device.secondary >= 0) bytes += static_cast<char>(SECONDARY_BASE + device.secondary);
  return bytes;
}

}  // namespace

Text listenAddressing(DeviceAddress device) {
  return listenAddressing(device, INTERFACE_BUS_ADDRESS);
}

Text talkAddressing(DeviceAddress device) { return talkAddressing(device, INTERFACE_BUS_ADDRESS); }

Text listenAddressing(DeviceAddress device, int ownAddress) {
  return addressing(TALK_BASE + ownAddress, LISTEN_BASE, device);
}

Text talkAddressing(DeviceAddress device, int ownAddress) {
  return addressing(LISTEN_BASE + ownAddress, TALK_BASE, device);
}
