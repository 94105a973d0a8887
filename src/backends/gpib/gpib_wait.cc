#include "backends/gpib/gpib_wait.h"

#include <algorithm>
#include <cstdio>

#include "backends/bus_codes.h"
#include "backends/gpib/gpib_mapping.h"
#include "runtime/wire_trace.h"

namespace {

sigset_t breakSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signalNumber);
  return set;
}

}  // namespace

int gpibNextStep(Deadline deadline) {
  return gpibStepWithin(std::min(deadline.secondsLeft(), GPIB_SLICE_SECONDS));
}

CallResult BoardCalls::useStep(int step) {
  if (step == step_) return {};
  const CallResult result =
      outcome(library_.ibtmo(board_, step), "ibtmo", [&] { return gpibStepName(step); });
  if (result.outcome == BUS_OK) step_ = step;
  return result;
}

CallResult BoardCalls::transfer(size_t count, const TransferCall& call, size_t& done, bool& end) {
  done = 0;
  end = false;
  Deadline deadline = Deadline::ofTimeout(timeout_);
  while (true) {
    if (CallResult step = useStep(gpibNextStep(deadline)); step.outcome != BUS_OK) return step;
    CallResult result;
    {
      BreaksHeld held;
      result = lastCall(library_, call.call(done));
    }
    const size_t from = done;
    if (result.count < 0 || static_cast<unsigned long>(result.count) > count - done) {
      traceTransfer(call, from, 0, result, {});
      if (result.outcome == BUS_OK) result.outcome = BUS_E_UNKNOWN;
      return result;
    }
    const size_t moved = result.countIsErrno() ? 0 : static_cast<size_t>(result.count);
    done += moved;
    end = (result.status & GPIB_STATUS_END) != 0;
    if (!result.timedOut() || done == count) {
      traceTransfer(call, from, moved, result, {});
      return result;
    }
    if (moved > 0) deadline = Deadline::ofTimeout(timeout_);
    const WaitOutcome wait = checkWait(deadline);
    traceTransfer(call, from, moved, result, verdict(wait));
    if (wait == WaitOutcome::READY) continue;
    result.outcome = wait == WaitOutcome::SIGNALLED ? BUS_SIGNALLED : BUS_E_TIMEOUT;
    return result;
  }
}

std::string BoardCalls::verdict(WaitOutcome wait) const {
  if (wait == WaitOutcome::SIGNALLED) return "cut short by a signal";
  if (wait != WaitOutcome::TIMED_OUT) return {};
  char words[64];
  std::snprintf(words, sizeof words, "timed out after %.1f s", timeout_);
  return words;
}

void BoardCalls::traceTransfer(const TransferCall& call, size_t from, size_t moved,
                               const CallResult& result, const std::string& verdict) const {
  if (!wireTracing()) return;
  std::string more = call.received && moved > 0 ? call.received(from, moved) : std::string();
  if (!verdict.empty()) more += (more.empty() ? "" : ": ") + verdict;
  traceCall(std::string(call.function) + "(" + std::to_string(board_) + ", " + call.arguments(from) +
                ")",
            result, more);
}

BreaksHeld::BreaksHeld() {
  const sigset_t held = breakSignals();
  pthread_sigmask(SIG_BLOCK, &held, &saved_);
}

BreaksHeld::~BreaksHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
