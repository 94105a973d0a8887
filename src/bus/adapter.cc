// The bus adapter: the seven operations over the back end at select code 7.
//
// Each operation checks its arguments, makes the interface ready (the first
// operation at a select code opens its back end and resets it, exactly as
// busReset does), works through the back end, and ends with the completion
// rule applied to its adapter error number, in operation() alone. Every
// back-end call that can wait goes through waitFor(): a back end returns
// when a signal cuts its wait short, and the run ends there.
#include "bus/adapter.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>

#include "backends/backend.h"
#include "bus/backend_table.h"
#include "bus/bus_address.h"
#include "bus/bus_settings.h"
#include "bus/error_state.h"
#include "runtime/breaks.h"
#include "runtime/wire_trace.h"
#include "runtime/write_all.h"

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
};

std::array<Interface, HIGHEST_SELECT_CODE + 1> interfaces;

// A break noted while nothing waited is taken here, before the bus is used.
template <class Body>
void operation(Body&& body) {
  endIfSignalled();
  busComplete(body());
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

// The one line on standard error for a setting that cannot be used. Its
// bytes come from the environment: control bytes are shown as "?", so that
// it stays one line.
void reportUnusableSetting(std::string problem) {
  for (char& c : problem)
    if (static_cast<unsigned char>(c) < ' ' || c == 0x7F) c = '?';
  writeAll(STDERR_FILENO, "cpy-qvx: " + problem + "\n");
}

// The wire trace goes on without its file when it cannot be opened.
void startWireTrace(const Text& path) {
  std::string why;
  if (path.empty() || openWireTrace(path.c_str(), why)) return;
  reportUnusableSetting("QVX_TRACE=" + path + ": cannot append the wire trace there (" + why +
                        "); the run goes on without it");
}

int openInterface(Interface& interface) {
  if (!interface.opened) {
    interface.opened = true;
    std::string problem;
    if (const auto settings = readBusSettings(problem)) {
      startWireTrace(settings->tracePath);
      interface.backend = waitFor([&] { return openBusBackend(*settings, problem); });
    }
    if (!interface.backend) reportUnusableSetting(problem);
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
  const auto parsed = parseBusAddress(address);
  if (!parsed || parsed->selectCode != WORKING_SELECT_CODE) return BUS_E_SELECT;
  if (parsed->device && takes == Takes::SELECT_CODE) return BUS_E_SELECT;
  target = {&interfaces[static_cast<size_t>(parsed->selectCode)], parsed->device};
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
}

void busReset(int32_t selectCode) {
  operation([&] {
    Target target;
    if (const int k = resolve(selectCode, Takes::SELECT_CODE, target)) return k;
    if (const int k = openInterface(*target.interface)) return k;
    return resetInterface(*target.interface);
  });
}

void busClear(int32_t address) {
  operation([&] {
    Target target;
    if (const int k = resolveReady(address, Takes::ANY_ADDRESS, target)) return k;
    BusBackend& backend = *target.interface->backend;
    return waitFor([&] {
      return target.device ? backend.clearDevice(*target.device) : backend.clearAll();
    });
  });
}

void busSetMatch(int32_t selectCode, const Text& matchText, int16_t flag) {
  operation([&] {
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
  operation([&] {
    Target target;
    if (const int k = resolveReady(selectCode, Takes::SELECT_CODE, target)) return k;
    target.interface->settings.eoiEnabled = flag != 0;
    return static_cast<int>(BUS_OK);
  });
}

void busOutputString(int32_t address, const Text& text, int16_t length) {
  operation([&] {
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
  operation([&] {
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
  operation([&] {
    Target target;
    if (const int k = resolveReady(selectCode, Takes::SELECT_CODE, target)) return k;
    reason = target.interface->settings.lastTermination;
    return static_cast<int>(BUS_OK);
  });
}
