// One IEEE 488 interface, driven as system controller, behind the bus
// adapter. The adapter checks addresses, keeps the interface's settings,
// applies the first-use rule and the completion rule; a back end only moves
// bytes and reports an adapter error number (BusErrorNumber, 0 for success).
// Every wait of a back end is bounded by its time-out and cut short by a
// signal (runtime/wait.h); a back end whose wait a signal cut short leaves
// what is in flight cleanly and fails, and the adapter ends the run. No
// back end ends the run itself.
// The interface's own bus address is 30 (talk 0x5E, listen 0x3E).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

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

// How an input ended: its adapter error number, the bytes stored (also
// when it failed), and every condition that held at the last byte
// (BUS_TERM_COUNT, BUS_TERM_MATCH, BUS_TERM_EOI).
struct EnterResult {
  int error = 0;
  size_t stored = 0;
  int termination = 0;
};

class BusBackend {
 public:
  virtual ~BusBackend() = default;

  // Words for the operator on the last failure, when the back end knows
  // more than its error number says ("no listener at primary address 5",
  // "the gateway answered error 17, no such device"); empty otherwise.
  std::string failureDetail;
  // What happened, in words, in place of the error number's own ("no
  // answer within 2 s") when the back end knows better (a server's error
  // that no wait preceded); empty otherwise.
  std::string failureHappened;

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
  // rules say. A count of 0 only addresses the device. Without a device,
  // the interface must already be addressed to listen.
  virtual EnterResult enter(std::optional<DeviceAddress> device, char* buffer, size_t count,
                            const EnterRules& rules) = 0;
};
