#include "backends/sim/simulated_bus.h"

#include <algorithm>

#include "backends/bus_codes.h"
#include "backends/command_bytes.h"
#include "backends/sim/bus_trace.h"
#include "backends/sim/qvx_instrument.h"
#include "runtime/deadline.h"
#include "runtime/wait.h"

namespace {

constexpr int INSTRUMENT_ADDRESS = 1;

// With a rate, how far the bus's own clock may fall behind: a pacing wait
// that ended late (a poll wakes in whole milliseconds), or a caller that
// came back a little after the bus was free (a network round trip between
// two reads of 2000 bytes), is made up by the bytes that follow, so that B
// is the rate over any stretch longer than this. A bus left idle for
// longer starts afresh.
constexpr double PACING_CARRY_SECONDS = 0.02;

// The default wait: a pause to the deadline, which a signal cuts short.
// The model holds nothing that needs leaving.
bool pauseToDeadline(Deadline deadline) { return pauseUntil(deadline) == WaitOutcome::TIMED_OUT; }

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
  SimWait wait = pauseToDeadline;
  bool wholeReceive = false;

  bool ren = false;
  bool atn = false;
  bool activeController;
  bool talker = false;    // the interface, by its own talk address
  bool listener = false;  // the interface, by its own listen address
  bool heldOff = false;
  // With a rate: when the bytes already sent have passed.
  Deadline busFree = Deadline::after(0);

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
    wait(Deadline::ofTimeout(timeout));
    return BUS_E_TIMEOUT;
  }

  // A receive's time-out from its start, whatever came before it.
  int waitUntil(Deadline until) {
    trace.flush();
    wait(until);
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
    // Behind by no more than PACING_CARRY_SECONDS, the bus stays on its
    // own time; left idle for longer, it starts afresh.
    if (busFree.plus(PACING_CARRY_SECONDS).passed()) busFree = Deadline::after(0);
    busFree = busFree.plus(static_cast<double>(n) / *rate);
    if (busFree.passed()) return BUS_OK;
    trace.flush();
    return wait(busFree) ? BUS_OK : BUS_E_TIMEOUT;
  }

  void ownAddressing(unsigned char byte) {
    using namespace ieee488;
    byte &= COMMAND_MASK;
    if (byte == UNL) listener = false;
    if (byte == OWN_LISTEN) listener = true;
    if (byte >= TALK_BASE && byte <= UNT) talker = byte == OWN_TALK;
  }

  // With a rate, how many of want bytes can still pass before until: a
  // receive answers with what came when its time-out passes, however much
  // it asked for.
  size_t passableBy(Deadline until, size_t want) {
    if (!rate || until.isForEver()) return want;
    if (busFree.plus(PACING_CARRY_SECONDS).passed()) busFree = Deadline::after(0);
    const double room = (until.secondsLeft() - busFree.secondsLeft()) * *rate;
    return room < 1 ? 0 : static_cast<size_t>(std::min(room, static_cast<double>(want)));
  }

  int receive(char* buffer, size_t count, bool stopOnEoi, int match, size_t& stored,
              int& termination) {
    const Deadline until = wholeReceive ? Deadline::ofTimeout(timeout) : Deadline::forEver();
    while (termination == 0) {
      QvxInstrument* device = talkingInstrument();
      const size_t passable = device ? passableBy(until, count - stored) : 0;
      bool eoi = false;
      const size_t n = passable ? device->talk(buffer + stored, passable, match, eoi) : 0;
      if (n == 0) return wholeReceive ? waitUntil(until) : waitForInstrument();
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
void SimulatedBus::boundWholeReceives() { model_->wholeReceive = true; }
const std::string& SimulatedBus::traceProblem() const { return model_->trace.problem(); }
void SimulatedBus::traceUsb(TextView words) {
  model_->trace.usb(words);
  model_->trace.flush();
}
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
