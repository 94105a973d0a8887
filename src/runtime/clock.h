// The clock of this thread's waits: what Deadline reads and what the one
// wait sleeps on. The real one (CLOCK_MONOTONIC and ppoll) unless a
// ClockScope has put another in force, which a test does to decide a
// time-out without waiting for it. Each thread has its own, so that a
// server on another thread of a test keeps the real one.
#pragma once

#include <poll.h>

#include <cstdint>

class Deadline;

class Clock {
 public:
  virtual ~Clock() = default;
  // Nanoseconds on this clock; never less than an earlier answer.
  virtual int64_t nowNs() = 0;
  // As ppoll() with no signal mask: until one of fds is ready (their
  // revents say which) or the deadline, read on this clock, has come.
  // Returns what ppoll returns: 0 when the deadline came first.
  virtual int sleep(pollfd* fds, nfds_t count, const Deadline& deadline) = 0;
};

// The clock in force on this thread.
Clock& currentClock();

// Puts clock in force on this thread until the end of its scope, then the
// one that was before. Scopes nest.
class ClockScope {
 public:
  explicit ClockScope(Clock& clock);
  ~ClockScope();
  ClockScope(const ClockScope&) = delete;
  ClockScope& operator=(const ClockScope&) = delete;

 private:
  Clock* outer_;
};
