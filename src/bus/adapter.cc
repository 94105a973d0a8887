// The bus adapter: the seven operations over the back end at select code 7.
//
// Each operation checks its arguments, makes the interface ready (the first
// operation at a select code opens its back end and resets it, exactly as
// busReset does), works through the back end, and ends with the completion
// rule applied to its outcome, in operation() alone: a back end returns a
// signalled outcome when a signal cuts its wait short, and the run ends
// there.
#include "bus/adapter.h"

#include <algorithm>
#include <array>
#include <memory>

#include "backends/backend.h"
#include "bus/backend_table.h"
#include "bus/bus_address.h"
#include "bus/bus_hint.h"
#include "bus/bus_settings.h"
#include "bus/error_state.h"
#include "bus/instrument_address.h"
#include "runtime/breaks.h"
#include "runtime/hints.h"
#include "runtime/outcome.h"
#include "runtime/program_version.h"
#include "runtime/wire_trace.h"

namespace {

constexpr int HIGHEST_SELECT_CODE = 16;
// The one select code with an interface: the back end that QVX_INTERFACE names.
constexpr int WORKING_SELECT_CODE = 7;

struct BusInterfaceSettings {
  Text eolSequence = "\r\n";  // sent after every output text
  bool eoiEnabled = true;
  bool matchEnabled = true;
  unsigned char matchCharacter = '\n';
  int16_t lastTermination = 0;
};

struct Interface {
  bool opened = false;  // the back end was asked for, once; backend is null when unusable
  std::unique_ptr<BusBackend> backend;
  bool initialised = false;  // reset since the program started
  BusInterfaceSettings settings;
  // For hints: the setting as the operator made it, its time-out, and
  // where the exchanges can be seen.
  std::string shown;
  double timeoutSeconds = 0;
  std::string traceWords;
  std::string problem;  // why the setting cannot be used, once it was tried
};

std::array<Interface, HIGHEST_SELECT_CODE + 1> interfaces;

// What an operation addresses, as resolve() found it: the interface and
// the device, and for the words of a failure, the address as given.
struct Target {
  int32_t address = 0;
  bool resolved = false;
  Interface* interface = nullptr;
  std::optional<DeviceAddress> device;
  size_t stored = 0;  // bytes that its input stored, failed or not
};

Interface& workingInterface() { return interfaces[WORKING_SELECT_CODE]; }

// Whose settings an operation's words tell: an address without an
// interface is the one interface's mistake, at select code 7.
Interface& recordOf(const Target& target) {
  return target.resolved ? *target.interface : workingInterface();
}

std::string addressWords(DeviceAddress device) {
  std::string words = "primary address " + std::to_string(device.primary);
  if (device.secondary >= 0) words += ", secondary address " + std::to_string(device.secondary);
  return words;
}

std::string whereWords(const Target& target) {
  if (!target.resolved)
    return "bus address " + std::to_string(target.address) +
           ", where there is no interface: QVX_INTERFACE is at select code 7";
  const Interface& interface = *target.interface;
  if (!target.device || !interface.backend) return interface.shown;
  const DeviceAddress reached = instrumentAddressOf(*interface.backend, *target.device);
  return "the instrument at " + addressWords(reached) + " through " + interface.shown;
}

// A setting that cannot be used is said by its own problem line, whatever
// operation met it.
std::string failureWords(const BusOutcome& outcome, const Target& target,
                         const BusWaitFor& waited) {
  if (target.resolved && target.interface->opened && !target.interface->backend)
    return target.interface->problem;
  const Interface& interface = recordOf(target);
  std::optional<size_t> imageBytes = waited.imageBytesBefore;
  if (imageBytes) *imageBytes += target.stored;
  BusFailure failure{outcome.error(), waited.what, whereWords(target),
                     interface.timeoutSeconds, outcome.words, interface.traceWords,
                     imageBytes, outcome.happened};
  if (outcome.stillSending) failure.slowBytes = target.stored;
  failure.noListener = outcome.noListener;
  if (outcome.nothingListens && interface.backend)
    failure.detail += ", so the instrument at " +
                      addressWords(instrumentAddressOf(*interface.backend, {1, -1})) +
                      " is not there";
  return busFailureWords(failure);
}

// The one place where a back end's outcome becomes the operation's end: a
// signal that cut its wait short, its open's included, ends the run (the
// back end has left the peer cleanly); any other outcome is the completion
// rule's, and its words are the operation's answer. A break noted while
// nothing waited is taken before the bus is used.
template <class Body>
std::string operation(const BusWaitFor& waited, Body&& body) {
  endIfSignalled();
  Target target;
  const BusOutcome outcome = body(target);
  if (outcome.isSignalled()) endIfSignalled();
  std::string words = outcome.ok() ? "" : failureWords(outcome, target, waited);
  busComplete(outcome.error());
  return words;
}

// The wire trace goes on without its file when it cannot be opened. The
// simulator has no wire: its own trace= option shows its bus.
// Gives where the exchanges can be seen, for the hints.
std::string startWireTrace(const BusSettings& settings) {
  const Text& path = settings.tracePath;
  if (!hasWireTrace(settings.interface)) {
    if (!path.empty())
      writeHint("QVX_TRACE=" + path + ": the simulated bus has no wire to trace; "
                "QVX_INTERFACE=sim:trace=PATH shows its bus");
    return "";
  }
  constexpr TextView ASK = "QVX_TRACE=FILE records what goes over the wire";
  if (path.empty()) return Text(ASK);
  std::string why;
  const Text run = Text(PROGRAM_AND_VERSION) + " QVX_INTERFACE=" + settings.interface;
  if (openWireTrace(path.c_str(), run, why))
    return "the wire trace in " + path + " shows what went over it";
  writeHint("QVX_TRACE=" + path + ": cannot append the wire trace there (" + why +
            "); the run goes on without it");
  return Text(ASK);
}

std::string shownSetting(const BusSettings& settings) {
  if (settings.interfaceSet) return "QVX_INTERFACE=" + settings.interface;
  return "the default " + Text(DEFAULT_BUS_INTERFACE) + ", as " + Text(defaultTakenWords(settings));
}

// What the first open ended in; later, the interface's back end or its
// problem line.
BusOutcome openInterface(Interface& interface) {
  if (!interface.opened) {
    interface.opened = true;
    const auto settings = readBusSettings(interface.problem);
    if (!settings) return {BUS_E_SELECT, interface.problem};
    interface.shown = shownSetting(*settings);
    interface.timeoutSeconds = settings->timeoutSeconds;
    interface.traceWords = startWireTrace(*settings);
    OpenedBackend opened = openBusBackend(*settings);
    interface.backend = std::move(opened.backend);
    interface.problem = opened.outcome.words;
    if (!interface.backend) return opened.outcome;
  }
  if (interface.backend) return BUS_OK;
  return {BUS_E_SELECT, interface.problem};
}

BusOutcome resetInterface(Interface& interface) {
  BusOutcome outcome = interface.backend->reset();
  if (outcome.ok()) {
    interface.settings = BusInterfaceSettings();
    interface.initialised = true;
  }
  return outcome;
}

// Opened, and reset on first use.
BusOutcome readyInterface(Interface& interface) {
  if (BusOutcome outcome = openInterface(interface); !outcome.ok()) return outcome;
  return interface.initialised ? BusOutcome() : resetInterface(interface);
}

enum class Takes { SELECT_CODE, ANY_ADDRESS };

int resolve(int32_t address, Takes takes, Target& target) {
  target.address = address;
  const auto parsed = parseBusAddress(address);
  if (!parsed || parsed->selectCode != WORKING_SELECT_CODE) return BUS_E_SELECT;
  if (parsed->device && takes == Takes::SELECT_CODE) return BUS_E_SELECT;
  target = {address, true, &interfaces[static_cast<size_t>(parsed->selectCode)], parsed->device};
  return BUS_OK;
}

BusOutcome resolveReady(int32_t address, Takes takes, Target& target) {
  if (const int k = resolve(address, takes, target)) return k;
  return readyInterface(*target.interface);
}

}  // namespace

void busAdapterShutdown() {
  interfaces = {};
  closeWireTrace();
}

std::string busReset(int32_t selectCode) {
  return busReset(selectCode, {"the interface to reset the bus"});
}

std::string busReset(int32_t selectCode, const BusWaitFor& waitFor) {
  return operation(waitFor, [&](Target& target) -> BusOutcome {
    if (const int k = resolve(selectCode, Takes::SELECT_CODE, target)) return k;
    if (BusOutcome outcome = openInterface(*target.interface); !outcome.ok()) return outcome;
    return resetInterface(*target.interface);
  });
}

std::string busClear(int32_t address) { return busClear(address, {"the bus to be cleared"}); }

std::string busClear(int32_t address, const BusWaitFor& waitFor) {
  return operation(waitFor, [&](Target& target) -> BusOutcome {
    if (BusOutcome outcome = resolveReady(address, Takes::ANY_ADDRESS, target); !outcome.ok())
      return outcome;
    BusBackend& backend = *target.interface->backend;
    return target.device ? backend.clearDevice(*target.device) : backend.clearAll();
  });
}

std::string busSetMatch(int32_t selectCode, const Text& matchText, int16_t flag) {
  return operation({"the interface to take its match setting"}, [&](Target& target) -> BusOutcome {
    if (const int k = resolve(selectCode, Takes::SELECT_CODE, target)) return k;
    if (flag != 0 && matchText.empty()) return BUS_E_RANGE;
    if (BusOutcome outcome = readyInterface(*target.interface); !outcome.ok()) return outcome;
    BusInterfaceSettings& settings = target.interface->settings;
    settings.matchEnabled = flag != 0;
    if (flag != 0) settings.matchCharacter = static_cast<unsigned char>(matchText[0]);
    return BUS_OK;
  });
}

std::string busSetEoi(int32_t selectCode, int16_t flag) {
  return operation({"the interface to take its EOI setting"}, [&](Target& target) -> BusOutcome {
    if (BusOutcome outcome = resolveReady(selectCode, Takes::SELECT_CODE, target); !outcome.ok())
      return outcome;
    target.interface->settings.eoiEnabled = flag != 0;
    return BUS_OK;
  });
}

std::string busOutputString(int32_t address, const Text& text, int16_t length) {
  return busOutputString(address, text, length, {"the instrument to take a message"});
}

std::string busOutputString(int32_t address, const Text& text, int16_t length,
                            const BusWaitFor& waitFor) {
  return operation(waitFor, [&](Target& target) -> BusOutcome {
    if (const int k = resolve(address, Takes::ANY_ADDRESS, target)) return k;
    // Never read past the text: a length beyond it is out of range too.
    if (length < 0 || static_cast<size_t>(length) > text.size()) return BUS_E_RANGE;
    if (BusOutcome outcome = readyInterface(*target.interface); !outcome.ok()) return outcome;
    const BusInterfaceSettings& settings = target.interface->settings;
    const Text bytes = text.substr(0, static_cast<size_t>(length)) + settings.eolSequence;
    return target.interface->backend->output(target.device, bytes, settings.eoiEnabled);
  });
}

std::string busEnterString(int32_t address, Text& buffer, int16_t maxCount, int16_t& actualCount) {
  return busEnterString(address, buffer, maxCount, actualCount, {"the instrument's answer"});
}

std::string busEnterString(int32_t address, Text& buffer, int16_t maxCount, int16_t& actualCount,
                           const BusWaitFor& waitFor) {
  return operation(waitFor, [&](Target& target) -> BusOutcome {
    if (const int k = resolve(address, Takes::ANY_ADDRESS, target)) return k;
    if (maxCount < 0) return BUS_E_RANGE;
    if (BusOutcome outcome = readyInterface(*target.interface); !outcome.ok()) return outcome;
    BusInterfaceSettings& settings = target.interface->settings;
    settings.lastTermination = 0;
    const EnterRules rules{settings.eoiEnabled, settings.matchEnabled, settings.matchCharacter};
    const size_t count = std::min(static_cast<size_t>(maxCount), buffer.size());
    const EnterResult result =
        target.interface->backend->enter(target.device, buffer.data(), count, rules);
    target.stored = std::min(result.stored, count);
    actualCount = static_cast<int16_t>(target.stored);
    if (result.outcome.ok()) settings.lastTermination = static_cast<int16_t>(result.termination);
    return result.outcome;
  });
}

std::string busTerminationReason(int32_t selectCode, int16_t& reason) {
  reason = 0;
  return operation({"the interface's termination reason"}, [&](Target& target) -> BusOutcome {
    if (BusOutcome outcome = resolveReady(selectCode, Takes::SELECT_CODE, target); !outcome.ok())
      return outcome;
    reason = target.interface->settings.lastTermination;
    return BUS_OK;
  });
}
