#include "bus/command_bytes.h"

namespace {

constexpr char UNL = 0x3F;
constexpr char OWN_LISTEN = 0x3E;  // 20 + 30
constexpr char OWN_TALK = 0x5E;    // 40 + 30
constexpr int LISTEN_BASE = 0x20;
constexpr int TALK_BASE = 0x40;
constexpr int SECONDARY_BASE = 0x60;

Text addressing(char own, int deviceBase, DeviceAddress device) {
  Text bytes = {UNL, own, static_cast<char>(deviceBase + device.primary)};
  if (device.secondary >= 0) bytes += static_cast<char>(SECONDARY_BASE + device.secondary);
  return bytes;
}

}  // namespace

Text listenAddressing(DeviceAddress device) { return addressing(OWN_TALK, LISTEN_BASE, device); }

Text talkAddressing(DeviceAddress device) { return addressing(OWN_LISTEN, TALK_BASE, device); }
