#include "backends/sim/simulated_bus.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "backends/bus_codes.h"
#include "backends/command_bytes.h"
#include "backends/sim/bus_trace.h"
#include "backends/sim/qvx_instrument.h"
#include "runtime/breaks.h"
#include "runtime/wait.h"
#include "runtime/monotonic_clock.h"

namespace {

constexpr int INSTRUMENT_ADDRESS = 1;

// A wait longer than this is a wait for ever (and keeps the arithmetic in range).
constexpr double LONGEST_WAIT = 1e9;
// With a rate, how far the bus's own clock may fall behind: a pacing wait
// that ended late (a poll wakes in whole milliseconds), or a caller that
// came back a little after the bus was free (a network round trip between
// two reads of 2000 bytes), is made up by the bytes that follow, so that B
// is the rate over any stretch longer than this. A bus left idle for
// longer starts afresh.
constexpr double PACING_CARRY_SECONDS = 0.02;

// Sleeps to a point of the monotonic clock (for ever past LONGEST_WAIT). A
// signal ends the run from here: the model holds nothing that needs leaving.
void sleepUntil(double deadline) {
  for (;;) {
    const double left = deadline - monotonicSeconds();
    if (left <= 0) return;
    const Deadline wait = left > LONGEST_WAIT ? Deadline::forEver() : Deadline::after(left);
    if (pauseUntil(wait) == WaitOutcome::SIGNALLED) {
      endIfSignalled();
      return;
    }
  }
}

// The default wait: sleepUntil, which a signal ends.
bool sleepOrPause(double deadline) {
  sleepUntil(deadline);
  return true;
}

InstrumentSetup instrumentSetup(const SimOptions& options) {
  InstrumentSetup setup;
  setup.primaryAddress = INSTRUMENT_ADDRESS;
  setup.format = options.format;
  if (options.imageSize) setup.imageSize = *options.imageSize;
  if (options.stallAfter) setup.stallAfter = *options.stallAfter;
  return setup;
}

}  // namespace

struct SimulatedBus::Model {
  Model(const SimOptions& options, double timeoutSeconds)
      : present(!options.absent),
        systemController(present && !options.notController),
        timeout(timeoutSeconds),
        rate(options.rate),
        trace(options.tracePath),
        activeController(systemController) {
    if (!options.noInstrument) instrument.emplace(instrumentSetup(options));
  }

  const bool present;
  const bool systemController;
  double timeout;
  const std::optional<double> rate;
  BusTrace trace;
  std::optional<QvxInstrument> instrument;
  SimWait wait = sleepOrPause;

  bool ren = false;
  bool atn = false;
  bool activeController;
  bool talker = false;    // the interface, by its own talk address
  bool listener = false;  // the interface, by its own listen address
  bool heldOff = false;
  double busFreeAt = 0;   // with a rate: when the bytes already sent have passed

  int systemControllerCheck() const {
    if (!present) return BUS_E_SELECT;
    return systemController ? BUS_OK : BUS_E_NOT_CONTROLLER;
  }
  int activeControllerCheck() const {
    if (!present) return BUS_E_SELECT;
    return activeController ? BUS_OK : BUS_E_NOT_CONTROLLER;
  }

  QvxInstrument* listeningInstrument() {
    return instrument && instrument->listening() ? &*instrument : nullptr;
  }
  QvxInstrument* talkingInstrument() {
    return instrument && instrument->talking() ? &*instrument : nullptr;
  }

  // A handshake that no device completes: the time-out, then BUS_E_TIMEOUT.
  int waitForInstrument() {
    trace.flush();
    const bool forEver = timeout <= 0 || timeout > LONGEST_WAIT;
    wait(forEver ? HUGE_VAL : monotonicSeconds() + timeout);
    return BUS_E_TIMEOUT;
  }

  // Before moving bytes: a bus slower than one byte per time-out times out.
  int rateCheck() {
    if (rate && timeout > 0 && 1.0 / *rate > timeout) return waitForInstrument();
    return BUS_OK;
  }
  // Moving n bytes takes n / rate seconds, back to back with earlier ones
  // and with the time lost since, up to PACING_CARRY_SECONDS, made up;
  // BUS_E_TIMEOUT when the wait was cut short.
  int pace(size_t n) {
    if (!rate) return BUS_OK;
    const double now = monotonicSeconds();
    const bool carried = now - busFreeAt <= PACING_CARRY_SECONDS;
    busFreeAt = (carried ? busFreeAt : now) + static_cast<double>(n) / *rate;
    if (busFreeAt <= now) return BUS_OK;
    trace.flush();
    return wait(busFreeAt) ? BUS_OK : BUS_E_TIMEOUT;
  }

  void ownAddressing(unsigned char byte) {
    using namespace ieee488;
    byte &= COMMAND_MASK;
    if (byte == UNL) listener = false;
    if (byte == OWN_LISTEN) listener = true;
    if (byte >= TALK_BASE && byte <= UNT) talker = byte == OWN_TALK;
  }

  int receive(char* buffer, size_t count, bool stopOnEoi, int match, size_t& stored,
              int& termination) {
    while (termination == 0) {
      QvxInstrument* device = talkingInstrument();
      bool eoi = false;
      const size_t n = device ? device->talk(buffer + stored, count - stored, match, eoi) : 0;
      if (n == 0) return waitForInstrument();
      const int paced = pace(n);
      trace.dataIn(buffer + stored, n, eoi);
      stored += n;
      if (paced != BUS_OK) return paced;
      const unsigned char last = static_cast<unsigned char>(buffer[stored - 1]);
      if (eoi && stopOnEoi) termination |= BUS_TERM_EOI;
      if (match >= 0 && last == match) termination |= BUS_TERM_MATCH;
      if (stored == count) termination |= BUS_TERM_COUNT;
    }
    heldOff = (termination & BUS_TERM_COUNT) != 0;
    return BUS_OK;
  }
};

namespace {

// Every primitive ends with the trace flushed.
struct FlushOnReturn {
  BusTrace& trace;
  ~FlushOnReturn() { trace.flush(); }
};

}  // namespace

SimulatedBus::SimulatedBus(const SimOptions& options, double timeoutSeconds)
    : model_(std::make_unique<Model>(options, timeoutSeconds)) {}

SimulatedBus::~SimulatedBus() = default;

bool SimulatedBus::interfacePresent() const { return model_->present; }
bool SimulatedBus::systemController() const { return model_->systemController; }
void SimulatedBus::setTimeout(double seconds) { model_->timeout = seconds; }
void SimulatedBus::setWait(SimWait wait) { model_->wait = std::move(wait); }
const std::string& SimulatedBus::traceProblem() const { return model_->trace.problem(); }
bool SimulatedBus::remoteEnabled() const { return model_->ren; }
bool SimulatedBus::activeController() const {
  return model_->present && model_->activeController;
}
bool SimulatedBus::addressedToTalk() const { return model_->talker; }
bool SimulatedBus::addressedToListen() const { return model_->listener; }

int SimulatedBus::interfaceClear() {
  Model& m = *model_;
  FlushOnReturn flush{m.trace};
  if (const int k = m.systemControllerCheck()) return k;
  m.trace.interfaceClear();
  if (m.ren) m.trace.remoteEnable(false);
  m.trace.remoteEnable(true);
  m.ren = true;
  m.atn = false;
  m.activeController = true;
  m.talker = m.listener = m.heldOff = false;
  if (m.instrument) m.instrument->interfaceClear();
  return BUS_OK;
}

int SimulatedBus::remoteEnable(bool asserted) {
  Model& m = *model_;
  FlushOnReturn flush{m.trace};
  if (const int k = m.systemControllerCheck()) return k;
  if (m.ren != asserted) m.trace.remoteEnable(asserted);
  m.ren = asserted;
  return BUS_OK;
}

int SimulatedBus::sendCommand(TextView bytes) {
  Model& m = *model_;
  FlushOnReturn flush{m.trace};
  if (const int k = m.activeControllerCheck()) return k;
  m.atn = true;
  if (bytes.empty()) return BUS_OK;
  if (!m.instrument) return m.waitForInstrument();
  if (const int k = m.rateCheck()) return k;
  const int paced = m.pace(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    m.trace.command(byte);
    m.ownAddressing(byte);
    m.instrument->command(byte);
  }
  return paced;
}

int SimulatedBus::sendData(TextView bytes, bool eoiOnLast) {
  Model& m = *model_;
  FlushOnReturn flush{m.trace};
  if (const int k = m.activeControllerCheck()) return k;
  if (!m.talker) return BUS_E_ADDRESSING;
  m.atn = false;
  if (bytes.empty()) return BUS_OK;
  QvxInstrument* device = m.listeningInstrument();
  if (device == nullptr) return m.waitForInstrument();
  if (const int k = m.rateCheck()) return k;
  const int paced = m.pace(bytes.size());
  m.trace.dataOut(bytes.data(), bytes.size(), eoiOnLast);
  device->listen(bytes.data(), bytes.size(), eoiOnLast);
  return paced;
}

int SimulatedBus::receiveData(char* buffer, size_t count, bool stopOnEoi, int matchCharacter,
                              size_t& stored, int& termination) {
  Model& m = *model_;
  FlushOnReturn flush{m.trace};
  stored = 0;
  termination = 0;
  if (const int k = m.activeControllerCheck()) return k;
  if (!m.listener) return BUS_E_ADDRESSING;
  m.atn = false;
  m.heldOff = false;  // the held byte, if any, is the first one taken now
  if (count == 0) {
    termination = BUS_TERM_COUNT;
    m.heldOff = true;
    return BUS_OK;
  }
  if (const int k = m.rateCheck()) return k;
  return m.receive(buffer, count, stopOnEoi, matchCharacter, stored, termination);
}
