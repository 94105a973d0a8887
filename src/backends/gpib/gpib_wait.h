// How the gpib back end waits. The library's calls block and cannot be
// polled, and its time limits come only in steps (10 s for a setting of 5),
// so every transfer runs as a series of calls with a short step, each one
// continuing where the last stopped. Between calls the time is counted
// against the setting and a noted break is acted on, so a wait ends within
// a step of its time or of the break.
//
// During a call the break signals are held back: a call that a signal cut
// short could leave errno in the place of its count of moved bytes. So every
// call ends by itself, with an exact count, and the signal is delivered as
// it returns.
#pragma once

#include <signal.h>

// The longest step a call may wait before the time and the breaks are
// looked at again.
constexpr double GPIB_SLICE_SECONDS = 0.1;

class WaitClock {
 public:
  // timeoutSeconds 0: no limit.
  explicit WaitClock(double timeoutSeconds);
  // The library's step for the next call: no longer than a slice, nor than
  // the time that is left.
  int nextStep() const;
  bool expired() const;
  // Bytes moved: the wait for the next ones starts anew.
  void restart();

 private:
  double left() const;
  double timeout_;
  double start_;
};

// Holds SIGINT, SIGTERM and SIGHUP back for its lifetime.
class BreaksHeld {
 public:
  BreaksHeld();
  ~BreaksHeld();
  BreaksHeld(const BreaksHeld&) = delete;
  BreaksHeld& operator=(const BreaksHeld&) = delete;

 private:
  sigset_t saved_;
};
