// The waits of one client's calls on its simulated bus. A wait ends at its
// deadline, when the client's connection closes (the call's answer has no
// one to go to), or when another connection cuts it short: device_abort on
// the abort channel names the link whose call it ends. It costs no CPU
// while it lasts: one poll on the connection and on an eventfd.
#pragma once

#include <atomic>

class CallWait {
 public:
  explicit CallWait(int connectionFd);
  ~CallWait();
  CallWait(const CallWait&) = delete;
  CallWait& operator=(const CallWait&) = delete;

  // The wait itself, as SimulatedBus::setWait takes it: false when cut short.
  bool wait(double deadline);
  // A call on link lid starts (0: on no link); an interruption that came
  // before it is forgotten.
  void begin(long lid);
  void end() { activeLid_ = 0; }
  // Whether the call's wait was cut short by interruptCallOn.
  bool interrupted() const { return interrupted_; }
  // From any thread: cuts short the waits of the call in progress when it
  // is on link lid.
  void interruptCallOn(long lid);

 private:
  const int connectionFd_;
  const int wakeFd_;
  std::atomic<long> activeLid_{0};
  bool interrupted_ = false;
};
