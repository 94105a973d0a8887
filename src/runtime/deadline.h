// The one deadline of the program's waits: a point of the clock in force
// (the monotonic clock unless a test put another in force, see clock.h), or
// none (for ever). No allocation: usable in the ending after a signal.
#pragma once

#include <time.h>

#include <cstdint>

#include "runtime/clock.h"

class Deadline {
 public:
  static Deadline forEver() { return Deadline(FOR_EVER); }
  // seconds from now; 0, less or not a number: now. A time beyond the
  // clock's reach is clamped to LONGEST_SECONDS, never wrapped into the past.
  static Deadline after(double seconds);
  // A time-out setting, where 0 (or less, or not a number) waits for ever.
  static Deadline ofTimeout(double timeoutSeconds);

  bool isForEver() const { return at_ == FOR_EVER; }
  bool passed() const { return !isForEver() && nowNs() >= at_; }
  // 0 once passed; LONGEST_SECONDS or more for ever.
  double secondsLeft() const;
  // For poll(): milliseconds rounded up, -1 for ever.
  int pollMillis() const;
  // For ppoll(): what is left; nullptr for ever (the storage is the caller's).
  const timespec* left(timespec& storage) const;
  Deadline earlier(Deadline other) const { return at_ <= other.at_ ? *this : other; }
  // The same deadline moved on by seconds (0 or more); for ever stays so.
  Deadline plus(double seconds) const;
  // The same point, its wait counted from now: a call that begins on a
  // deadline that earlier calls shared measures its own wait on it.
  Deadline fromNow() const { return Deadline(at_, nowNs()); }
  // Seconds since it was set (by after, ofTimeout, forEver or fromNow; plus keeps
  // the time): how long a wait on it has lasted, for the words of one that
  // ended.
  double secondsSinceSet() const { return static_cast<double>(nowNs() - setAt_) * 1e-9; }

  // Seconds from when it was set to its point: the bound of a wait on it
  // (LONGEST_SECONDS or more for ever).
  double secondsSetFor() const {
    return isForEver() ? LONGEST_SECONDS : static_cast<double>(at_ - setAt_) * 1e-9;
  }

  // The point on the clock in force (INT64_MAX for ever), for a clock's sleep.
  int64_t atNs() const { return at_; }

  // About 31 years: longer than any run, within every clock's reach.
  static constexpr double LONGEST_SECONDS = 1e9;

  static int64_t nowNs() { return currentClock().nowNs(); }

 private:
  static constexpr int64_t FOR_EVER = INT64_MAX;
  explicit Deadline(int64_t at) : at_(at), setAt_(nowNs()) {}
  Deadline(int64_t at, int64_t setAt) : at_(at), setAt_(setAt) {}
  int64_t leftNs() const;
  int64_t at_;  // nanoseconds of the clock in force
  int64_t setAt_;
};
