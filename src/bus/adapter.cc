// The bus adapter: the seven operations over the back end at select code 7.
//
// Each operation checks its arguments, makes the interface ready (the first
// operation at a select code opens its back end and resets it, exactly as
// busReset does), works through the back end, and ends with the completion
// rule applied to its adapter error number, in operation() alone. Every
// back-end call that can wait goes through waitFor(): a back end returns
// when a signal cuts its wait short, and the run ends there.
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
};

std::array<Interface, HIGHEST_SELECT_CODE + 1> interfaces;

// What the operation under way addresses, for the hint when it fails.
struct Addressed {
  int32_t address = 0;
  bool resolved = false;
  std::optional<DeviceAddress> device;
} addressed;

Interface& workingInterface() { return interfaces[WORKING_SELECT_CODE]; }

std::string addressWords(DeviceAddress device) {
  std::string words = "primary address " + std::to_string(device.primary);
  if (device.secondary >= 0) words += ", secondary address " + std::to_string(device.secondary);
  return words;
}

std::string whereWords() {
  if (!addressed.resolved)
    return "bus address " + std::to_string(addressed.address) +
           ", where there is no interface: QVX_INTERFACE is at select code 7";
  const Interface& interface = workingInterface();
  if (!addressed.device || !interface.backend) return interface.shown;
  const DeviceAddress reached = instrumentAddressOf(*interface.backend, *addressed.device);
  return "the instrument at " + addressWords(reached) + " through " + interface.shown;
}

// A setting that cannot be used has had its own line (openInterface).
void leaveFailureHint(int k, const std::string& waitedFor) {
  const Interface& interface = workingInterface();
  if (addressed.resolved && interface.opened && !interface.backend) return;
  const std::string detail = interface.backend ? interface.backend->failureDetail : "";
  const std::string happened = interface.backend ? interface.backend->failureHappened : "";
  setReportHint(busFailureWords({k, waitedFor, whereWords(), interface.timeoutSeconds, detail,
                                 interface.traceWords, happened}));
}

// A break noted while nothing waited is taken here, before the bus is used.
// A failure leaves its hint for the report: what was waited for (as the
// caller described it, or the operation's own words), where, and the back
// end's words, which are cleared before each operation.
template <class Body>
void operation(TextView ownWords, Body&& body) {
  endIfSignalled();
  const std::string described = takeWaitDescription();
  addressed = {};
  if (BusBackend* backend = workingInterface().backend.get()) {
    backend->failureDetail.clear();
    backend->failureHappened.clear();
  }
  const int k = body();
  if (k != BUS_OK) leaveFailureHint(k, described.empty() ? std::string(ownWords) : described);
  busComplete(k);
}

bool failed(int k) { return k != BUS_OK; }
bool failed(const EnterResult& result) { return result.error != BUS_OK; }
bool failed(const std::unique_ptr<BusBackend>& backend) { return !backend; }

// A call that failed while a signal was noted was cut short by it: the back
// end has left the peer cleanly, and the run ends. A call that succeeded
// leaves the signal noted for the next operation, so its bytes are kept.
template <class Call>
auto waitFor(Call&& call) {
  auto result = call();
  if (failed(result)) endIfSignalled();
  return result;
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
  return "the default " + Text(DEFAULT_BUS_INTERFACE) + ", as QVX_INTERFACE is not set";
}

int openInterface(Interface& interface) {
  if (!interface.opened) {
    interface.opened = true;
    std::string problem;
    if (const auto settings = readBusSettings(problem)) {
      interface.shown = shownSetting(*settings);
      interface.timeoutSeconds = settings->timeoutSeconds;
      interface.traceWords = startWireTrace(*settings);
      interface.backend = waitFor([&] { return openBusBackend(*settings, problem); });
    }
    // The one line on standard error for a setting that cannot be used.
    if (!interface.backend) writeReportHint(problem);
  }
  return interface.backend ? BUS_OK : BUS_E_SELECT;
}

int resetInterface(Interface& interface) {
  const int k = waitFor([&] { return interface.backend->reset(); });
  if (k == BUS_OK) {
    interface.settings = BusInterfaceSettings();
    interface.initialised = true;
  }
  return k;
}

// Opened, and reset on first use.
int readyInterface(Interface& interface) {
  if (const int k = openInterface(interface)) return k;
  return interface.initialised ? BUS_OK : resetInterface(interface);
}

enum class Takes { SELECT_CODE, ANY_ADDRESS };

struct Target {
  Interface* interface = nullptr;
  std::optional<DeviceAddress> device;
};

int resolve(int32_t address, Takes takes, Target& target) {
  addressed.address = address;
  const auto parsed = parseBusAddress(address);
  if (!parsed || parsed->selectCode != WORKING_SELECT_CODE) return BUS_E_SELECT;
  if (parsed->device && takes == Takes::SELECT_CODE) return BUS_E_SELECT;
  target = {&interfaces[static_cast<size_t>(parsed->selectCode)], parsed->device};
  addressed.resolved = true;
  addressed.device = parsed->device;
  return BUS_OK;
}

int resolveReady(int32_t address, Takes takes, Target& target) {
  if (const int k = resolve(address, takes, target)) return k;
  return readyInterface(*target.interface);
}

}  // namespace

void busAdapterShutdown() {
  interfaces = {};
  closeWireTrace();
  takeWaitDescription();
}

void busReset(int32_t selectCode) {
  operation("the interface to reset the bus", [&] {
    Target target;
    if (const int k = resolve(selectCode, Takes::SELECT_CODE, target)) return k;
    if (const int k = openInterface(*target.interface)) return k;
    return resetInterface(*target.interface);
  });
}

void busClear(int32_t address) {
  operation("the bus to be cleared", [&] {
    Target target;
    if (const int k = resolveReady(address, Takes::ANY_ADDRESS, target)) return k;
    BusBackend& backend = *target.interface->backend;
    return waitFor([&] {
      return target.device ? backend.clearDevice(*target.device) : backend.clearAll();
    });
  });
}

void busSetMatch(int32_t selectCode, const Text& matchText, int16_t flag) {
  operation("the interface to take its match setting", [&] {
    Target target;
    if (const int k = resolve(selectCode, Takes::SELECT_CODE, target)) return k;
    if (flag != 0 && matchText.empty()) return static_cast<int>(BUS_E_RANGE);
    if (const int k = readyInterface(*target.interface)) return k;
    BusInterfaceSettings& settings = target.interface->settings;
    settings.matchEnabled = flag != 0;
    if (flag != 0) settings.matchCharacter = static_cast<unsigned char>(matchText[0]);
    return static_cast<int>(BUS_OK);
  });
}

void busSetEoi(int32_t selectCode, int16_t flag) {
  operation("the interface to take its EOI setting", [&] {
    Target target;
    if (const int k = resolveReady(selectCode, Takes::SELECT_CODE, target)) return k;
    target.interface->settings.eoiEnabled = flag != 0;
    return static_cast<int>(BUS_OK);
  });
}

void busOutputString(int32_t address, const Text& text, int16_t length) {
  operation("the instrument to take a message", [&] {
    Target target;
    if (const int k = resolve(address, Takes::ANY_ADDRESS, target)) return k;
    // Never read past the text: a length beyond it is out of range too.
    if (length < 0 || static_cast<size_t>(length) > text.size())
      return static_cast<int>(BUS_E_RANGE);
    if (const int k = readyInterface(*target.interface)) return k;
    const BusInterfaceSettings& settings = target.interface->settings;
    const Text bytes = text.substr(0, static_cast<size_t>(length)) + settings.eolSequence;
    return waitFor([&] {
      return target.interface->backend->output(target.device, bytes, settings.eoiEnabled);
    });
  });
}

void busEnterString(int32_t address, Text& buffer, int16_t maxCount, int16_t& actualCount) {
  operation("the instrument's answer", [&] {
    Target target;
    if (const int k = resolve(address, Takes::ANY_ADDRESS, target)) return k;
    if (maxCount < 0) return static_cast<int>(BUS_E_RANGE);
    if (const int k = readyInterface(*target.interface)) return k;
    BusInterfaceSettings& settings = target.interface->settings;
    settings.lastTermination = 0;
    const EnterRules rules{settings.eoiEnabled, settings.matchEnabled, settings.matchCharacter};
    const size_t count = std::min(static_cast<size_t>(maxCount), buffer.size());
    const EnterResult result = waitFor(
        [&] { return target.interface->backend->enter(target.device, buffer.data(), count, rules); });
    actualCount = static_cast<int16_t>(std::min(result.stored, count));
    if (result.error == BUS_OK) settings.lastTermination = static_cast<int16_t>(result.termination);
    return result.error;
  });
}

void busTerminationReason(int32_t selectCode, int16_t& reason) {
  reason = 0;
  operation("the interface's termination reason", [&] {
    Target target;
    if (const int k = resolveReady(selectCode, Takes::SELECT_CODE, target)) return k;
    reason = target.interface->settings.lastTermination;
    return static_cast<int>(BUS_OK);
  });
}
