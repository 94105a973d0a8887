// The sim back end: BusBackend over the simulated bus, for QVX_INTERFACE=sim
// and sim:KEY=VALUE,...
#include "backends/sim/sim_backend.h"

#include "backends/bus_codes.h"
#include "backends/command_bytes.h"
#include "backends/sim/simulated_bus.h"

#include <utility>

#include "runtime/wait.h"

namespace {

class SimBackend : public BusBackend {
 public:
  SimBackend(const SimOptions& options, double timeoutSeconds)
      : bus_(options, timeoutSeconds), noInstrument_(options.noInstrument) {
    bus_.setWait([](Deadline deadline) { return pauseUntil(deadline) == WaitOutcome::TIMED_OUT; });
  }

  const std::string& traceProblem() const { return bus_.traceProblem(); }

  BusOutcome reset() override { return said(bus_.interfaceClear()); }

  BusOutcome clearAll() override {
    return said(bus_.sendCommand(Text(1, static_cast<char>(ieee488::DCL))));
  }

  BusOutcome clearDevice(DeviceAddress device) override {
    return said(bus_.sendCommand(listenAddressing(device) + static_cast<char>(ieee488::SDC)));
  }

  BusOutcome output(std::optional<DeviceAddress> device, TextView bytes, bool eoiOnLast) override {
    if (device) {
      if (const int k = bus_.sendCommand(listenAddressing(*device))) return said(k);
    }
    return said(bus_.sendData(bytes, eoiOnLast));
  }

  EnterResult enter(std::optional<DeviceAddress> device, char* buffer, size_t count,
            const EnterRules& rules) override {
    size_t stored = 0;
    int termination = 0;
    if (device) {
      if (const int k = bus_.sendCommand(talkAddressing(*device)))
        return {said(k), stored, termination};
    }
    const int match = rules.matchEnabled ? rules.matchCharacter : -1;
    const int k = bus_.receiveData(buffer, count, rules.eoiEnabled, match, stored, termination);
    return {said(k), stored, termination};
  }

 private:
  // A wait that a signal cut short is signalled, whatever the bus made of
  // it: an operation that failed with a signal noted and not yet acted on.
  // With fault=no-instrument a wait times out because no device takes
  // part in the handshake: said so, with the instrument's address.
  BusOutcome said(int k) {
    if (k != BUS_OK && checkWait(Deadline::forEver()) == WaitOutcome::SIGNALLED)
      return BUS_SIGNALLED;
    if (k != BUS_E_TIMEOUT || !noInstrument_) return k;
    return {k, "no device on the simulated bus takes part in the handshake "
               "(fault=no-instrument): no instrument at primary address 1"};
  }

  SimulatedBus bus_;
  bool noInstrument_;
};

}  // namespace

OpenedBackend openSimBackend(TextView setting, double timeoutSeconds) {
  const TextView optionText = setting.size() > 4 ? setting.substr(4) : TextView{};  // after "sim:"
  std::string problem;
  const auto options = parseSimOptions(optionText, problem);
  if (!options) return OpenedBackend::refused(std::move(problem));
  auto backend = std::make_unique<SimBackend>(*options, timeoutSeconds);
  if (!backend->traceProblem().empty()) {
    return OpenedBackend::refused("cannot append the trace to " + options->tracePath + " (" +
                                  backend->traceProblem() +
                                  "); give trace= a file that can be written");
  }
  return backend;
}
