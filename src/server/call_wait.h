// The waits of one client's calls: on its simulated bus, and for the lock
// of the instrument. A wait ends at its deadline, when the client's
// connection closes (the call's answer has no one to go to), when another
// connection cuts it short (device_abort names the link whose call it
// ends), or, for a lock wait, when the lock is freed (a nudge), and, while
// asked to, when the client sends more. It costs no CPU while it lasts: one
// poll on the connection and on an eventfd.
#pragma once

#include <atomic>

#include "runtime/deadline.h"

class CallWait {
 public:
  enum class End { DEADLINE, NUDGED, CUT_SHORT, INPUT };

  explicit CallWait(int connectionFd);
  ~CallWait();
  CallWait(const CallWait&) = delete;
  CallWait& operator=(const CallWait&) = delete;

  End waitFor(Deadline deadline);
  // As SimulatedBus::setWait takes it: false when cut short.
  bool wait(Deadline deadline) { return waitFor(deadline) == End::DEADLINE; }

  // A call on link lid starts (0: on no link); what came before it is
  // forgotten.
  void begin(long lid);
  void end() { activeLid_ = 0; }
  // Whether the call's waits were cut short by interruptCallOn.
  bool interrupted() const { return interrupted_; }

  // From any thread: cuts short the waits of the call in progress when it
  // is on link lid.
  void interruptCallOn(long lid);
  // From any thread: ends the wait in progress with NUDGED.
  void nudge();
  // From the waiting thread: whether bytes from the client end later waits
  // with INPUT.
  void endOnInput(bool ends) { endOnInput_ = ends; }

 private:
  const int connectionFd_;
  const int wakeFd_;
  std::atomic<long> activeLid_{0};
  std::atomic<bool> interrupted_{false};
  bool endOnInput_ = false;
};
