#include "runtime/clock.h"

#include <time.h>

#include "runtime/deadline.h"

namespace {

class RealClock final : public Clock {
 public:
  int64_t nowNs() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  }
  int sleep(pollfd* fds, nfds_t count, const Deadline& deadline) override {
    timespec storage{};
    return ppoll(fds, count, deadline.left(storage), nullptr);
  }
};

// Constant-initialised, so that a deadline made while other files' statics
// start (the wire trace's start of the run) finds them.
constinit RealClock realClock;
constinit thread_local Clock* inForce = &realClock;

}  // namespace

Clock& currentClock() { return *inForce; }

ClockScope::ClockScope(Clock& clock) : outer_(inForce) { inForce = &clock; }

ClockScope::~ClockScope() { inForce = outer_; }
