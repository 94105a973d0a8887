// One IEEE 488 interface, driven as system controller, behind the bus
// adapter. The adapter checks addresses, keeps the interface's settings,
// applies the first-use rule and the completion rule; a back end only moves
// bytes and reports an adapter error number (BusErrorNumber, 0 for success).
// The interface's own bus address is 30 (talk 0x5E, listen 0x3E).
#pragma once

#include <cstddef>
#include <optional>

#include "runtime/text.h"

struct DeviceAddress {
  int primary = 0;     // 0 to 30
  int secondary = -1;  // 0 to 31, or -1 for none
};

struct EnterRules {
  bool eoiEnabled = true;    // a byte with EOI ends the input
  bool matchEnabled = true;  // matchCharacter ends the input
  unsigned char matchCharacter = '\n';
};

class BusBackend {
 public:
  virtual ~BusBackend() = default;

  // IFC for at least 100 us, REN released during the pulse and asserted
  // again; the interface is active controller and idle afterwards.
  // BUS_E_SELECT when no interface answers, BUS_E_NOT_CONTROLLER when it is
  // not system controller.
  virtual int reset() = 0;
  // DCL to every device.
  virtual int clearAll() = 0;
  // The device addressed to listen, then SDC.
  virtual int clearDevice(DeviceAddress device) = 0;
  // UNL, own talk address, the device's listen (and secondary) address, then
  // the bytes with ATN false, EOI on the last one when eoiOnLast. Without a
  // device, the interface must already be addressed to talk.
  virtual int output(std::optional<DeviceAddress> device, TextView bytes, bool eoiOnLast) = 0;
  // UNL, own listen address, the device's talk (and secondary) address; a
  // byte held back after the previous input is released; then bytes are
  // stored into buffer until the count, EOI or the match character, as the
  // rules say. termination gets every condition that held at the last byte
  // (1 count, 2 match, 4 EOI). A count of 0 only addresses the device.
  // Without a device, the interface must already be addressed to listen.
  virtual int enter(std::optional<DeviceAddress> device, char* buffer, size_t count,
                    const EnterRules& rules, size_t& stored, int& termination) = 0;
};
