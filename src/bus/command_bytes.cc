#include "bus/command_bytes.h"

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
  return addressing(ieee488::OWN_TALK, ieee488::LISTEN_BASE, device);
}

Text talkAddressing(DeviceAddress device) {
  return addressing(ieee488::OWN_LISTEN, ieee488::TALK_BASE, device);
}
