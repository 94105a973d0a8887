// One IEEE 488 interface, driven as system controller, behind the bus
// adapter. The adapter checks addresses, keeps the interface's settings,
// applies the first-use rule and the completion rule; a back end only moves
// bytes and returns what each operation ended in (BusOutcome): its adapter
// error number and the words that say what happened. Every wait of a back
// end is bounded by its time-out and cut short by a signal
// (runtime/wait.h); a back end whose wait a signal cut short leaves what is
// in flight cleanly and returns a signalled outcome, and the adapter ends
// the run. No back end ends the run itself.
// The interface's own bus address is 30 (talk 0x5E, listen 0x3E).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "backends/bus_codes.h"
#include "runtime/deadline.h"
#include "runtime/outcome.h"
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

// What a back-end operation ended in. Made from a back end's own error
// number k: 0 is done, BUS_E_TIMEOUT timed out, BUS_SIGNALLED signalled,
// BUS_E_UNKNOWN broken, any other number refused; the words say what the
// back end knows beyond its number ("no listener at primary address 5",
// "the gateway answered error 17, no such device"), or nothing.
struct BusOutcome : Outcome {
  BusOutcome(int k = BUS_OK, std::string words = {});  // NOLINT: a back end's number is its outcome
  // The adapter error number: 0 when done, 1 to 8 when not.
  int error() const { return number; }
  // The back end's number it was made from: BUS_SIGNALLED when signalled.
  int backendNumber() const { return isSignalled() ? BUS_SIGNALLED : number; }

  // What happened, in place of the error number's own words ("no answer
  // within 2 s"), when the back end knows better: a server's error that no
  // wait of ours preceded. Empty otherwise.
  std::string happened;
  // No device at all listens on the bus, so the instrument is not at its
  // address either: the adapter, which knows that address, says so.
  bool nothingListens = false;
  // No listener took part, at the address or at all, as the board said at
  // once: no wait ran out.
  bool noListener = false;
  // A time-out of an input whose bytes came late in its wait: too slowly
  // to end it in time, rather than no more after a stop. (Behind a gateway
  // a reply that the server's own time-out ended brings bytes that may
  // have come at any time of the wait.)
  bool stillSending = false;
};

// Whether an input that timed out on deadline was still receiving: its
// last bytes came (at lastBytesNs, Deadline::nowNs()'s clock; 0: none
// came) within the later half of its wait.
inline bool bytesStillCame(int64_t lastBytesNs, Deadline deadline) {
  if (lastBytesNs == 0) return false;
  const double silence = static_cast<double>(Deadline::nowNs() - lastBytesNs) * 1e-9;
  return silence < deadline.secondsSinceSet() / 2;
}

inline BusOutcome::BusOutcome(int k, std::string detail) {
  words = std::move(detail);
  number = k;
  if (k == BUS_OK) {
    ended = Ended::DONE;
  } else if (k == BUS_E_TIMEOUT) {
    ended = Ended::TIMED_OUT;
  } else if (k == BUS_SIGNALLED) {
    ended = Ended::SIGNALLED;
    number = BUS_E_UNKNOWN;
  } else if (k == BUS_E_UNKNOWN || k < 0 || k > BUS_E_ADDRESSING) {
    ended = Ended::BROKEN;
    number = BUS_E_UNKNOWN;
  } else {
    ended = Ended::REFUSED;
  }
}

// Compared with a back end's number, an outcome is the number it was made
// from: BUS_SIGNALLED matches a signalled outcome alone.
inline bool operator==(const BusOutcome& outcome, int k) { return outcome.backendNumber() == k; }

// How an input ended: its outcome, the bytes stored (also when it failed),
// and every condition that held at the last byte (BUS_TERM_COUNT,
// BUS_TERM_MATCH, BUS_TERM_EOI).
struct EnterResult {
  BusOutcome outcome;
  size_t stored = 0;
  int termination = 0;
};

class BusBackend {
 public:
  virtual ~BusBackend() = default;

  // IFC for at least 100 us, REN released during the pulse and asserted
  // again; the interface is active controller and idle afterwards.
  // BUS_E_SELECT when no interface answers, BUS_E_NOT_CONTROLLER when it is
  // not system controller.
  virtual BusOutcome reset() = 0;
  // DCL to every device.
  virtual BusOutcome clearAll() = 0;
  // The device addressed to listen, then SDC.
  virtual BusOutcome clearDevice(DeviceAddress device) = 0;
  // UNL, own talk address, the device's listen (and secondary) address, then
  // the bytes with ATN false, EOI on the last one when eoiOnLast. Without a
  // device, the interface must already be addressed to talk.
  virtual BusOutcome output(std::optional<DeviceAddress> device, TextView bytes, bool eoiOnLast) = 0;
  // UNL, own listen address, the device's talk (and secondary) address; a
  // byte held back after the previous input is released; then bytes are
  // stored into buffer until the count, EOI or the match character, as the
  // rules say. A count of 0 only addresses the device. Without a device,
  // the interface must already be addressed to listen.
  virtual EnterResult enter(std::optional<DeviceAddress> device, char* buffer, size_t count,
                            const EnterRules& rules) = 0;
};

// What opening a back end ended in: the back end, done; or none and an
// outcome that says why. Refused (BUS_E_SELECT) when the setting cannot be
// used, its words one line that says what was wrong and how to mend it;
// signalled when a signal cut the open short, once the back end has left
// the peer cleanly.
struct OpenedBackend {
  std::unique_ptr<BusBackend> backend;
  BusOutcome outcome;

  OpenedBackend() = default;
  template <class Backend>
  OpenedBackend(std::unique_ptr<Backend> opened)  // NOLINT: an open that worked
      : backend(std::move(opened)) {}
  OpenedBackend(BusOutcome failed) : outcome(std::move(failed)) {}  // NOLINT: one that did not

  static OpenedBackend refused(std::string problem) {
    return BusOutcome(BUS_E_SELECT, std::move(problem));
  }
  // Signalled when signalled, else refused, with the problem's words.
  static OpenedBackend failed(bool signalled, std::string problem) {
    return BusOutcome(signalled ? BUS_SIGNALLED : BUS_E_SELECT, std::move(problem));
  }
  explicit operator bool() const { return backend != nullptr; }
};
