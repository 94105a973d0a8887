// How the gpib back end waits. The library's calls block and cannot be
// polled, and its time limits come only in steps (10 s for a setting of 5),
// so every transfer runs as a series of calls with a short step, each one
// continuing where the last stopped. Between calls the deadline and the
// breaks are looked at (checkWait, runtime/wait.h), so a wait ends within a
// step of its time or of a signal.
//
// During a call the break signals are held back: a call that a signal cut
// short could leave errno in the place of its count of moved bytes. So every
// call ends by itself, with an exact count, and the signal is delivered as
// it returns.
#pragma once

#include <signal.h>

#include <cstddef>
#include <functional>
#include <string>

#include "backends/gpib/gpib_call.h"
#include "backends/gpib/gpib_library.h"
#include "runtime/deadline.h"
#include "runtime/wait.h"

// The longest step a call may wait before the time and the breaks are
// looked at again.
constexpr double GPIB_SLICE_SECONDS = 0.1;

// The library's step for the next call: no longer than a slice, nor than
// the time left before the deadline.
int gpibNextStep(Deadline deadline);

// One of ibcmd, ibwrt or ibrd on the bytes from `from` on: the call, and
// for the trace its arguments and the bytes it received (may be empty).
struct TransferCall {
  const char* function;
  std::function<int(size_t from)> call;
  std::function<std::string(size_t from)> arguments;
  std::function<std::string(size_t from, size_t moved)> received;
};

// The calls of one board: each one traced, and transfers in steps. Each
// returns the result of the call it ended with, its outcome (BUS_OK or an
// adapter error number) among it.
class BoardCalls {
 public:
  BoardCalls(const GpibLibrary& library, int board, double timeoutSeconds)
      : library_(library), board_(board), timeout_(timeoutSeconds) {}

  // A call that waits for nothing; arguments() names its arguments for the
  // trace.
  template <class Arguments>
  CallResult outcome(int returned, const char* function, Arguments arguments) {
    return traced(library_, returned, function, board_, arguments);
  }
  // Calls `call` in steps until it has moved all `count` bytes, a read has
  // ended, it fails otherwise than by running out of time, or no byte has
  // moved for the whole time-out (BUS_E_TIMEOUT). done counts the bytes
  // moved, also on a failure. A signal noted between two calls ends it
  // (BUS_SIGNALLED): the bus stays as the last call left it. The result is
  // the last call's, its outcome the transfer's.
  CallResult transfer(size_t count, const TransferCall& call, size_t& done, bool& end);

 private:
  CallResult useStep(int step);
  std::string verdict(WaitOutcome wait) const;
  void traceTransfer(const TransferCall& call, size_t from, size_t moved, const CallResult& result,
                     const std::string& verdict) const;

  const GpibLibrary& library_;
  int board_;
  double timeout_;
  int step_ = -1;  // the library's time-out step now, -1 before the first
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
