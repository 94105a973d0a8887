#include "backends/command_bytes.h"


namespace {

Text addressing(unsigned char own, unsigned char deviceBase, DeviceAddress device) {
  Text bytes;
  bytes += static_cast<char>(ieee488::UNL);
  bytes += static_cast<char>(own);
  bytes += static_cast<char>(deviceBase + device.primary);
  if (device.secondary >= 0) bytes += static_cast<char>(ieee488::SECONDARY_BASE + device.secondary);
  return bytes;
}

}  // namespace

Text listenAddressing(DeviceAddress device) {
  return listenAddressing(device, INTERFACE_BUS_ADDRESS);
}

Text talkAddressing(DeviceAddress device) { return talkAddressing(device, INTERFACE_BUS_ADDRESS); }

Text listenAddressing(DeviceAddress device, int ownAddress) {
  return addressing(static_cast<unsigned char>(ieee488::TALK_BASE + ownAddress),
                    ieee488::LISTEN_BASE, device);
}

Text talkAddressing(DeviceAddress device, int ownAddress) {
  return addressing(static_cast<unsigned char>(ieee488::LISTEN_BASE + ownAddress),
                    ieee488::TALK_BASE, device);
}
