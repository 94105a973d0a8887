#include "backends/gpib/gpib_wait.h"

#include <time.h>

#include <algorithm>
#include <limits>

#include "backends/gpib/gpib_mapping.h"
#include "runtime/monotonic_clock.h"

namespace {

sigset_t breakSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signalNumber);
  return set;
}

}  // namespace

WaitClock::WaitClock(double timeoutSeconds)
    : timeout_(timeoutSeconds), start_(monotonicSeconds()) {}

double WaitClock::left() const {
  if (timeout_ <= 0) return std::numeric_limits<double>::infinity();
  return timeout_ - (monotonicSeconds() - start_);
}

int WaitClock::nextStep() const { return gpibStepWithin(std::min(left(), GPIB_SLICE_SECONDS)); }

bool WaitClock::expired() const { return left() <= 0; }

void WaitClock::restart() { start_ = monotonicSeconds(); }

BreaksHeld::BreaksHeld() {
  const sigset_t held = breakSignals();
  pthread_sigmask(SIG_BLOCK, &held, &saved_);
}

BreaksHeld::~BreaksHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
