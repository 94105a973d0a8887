// One open usbtmc node, driven through the driver's asynchronous interface
// (USBTMC_IOCTL_WRITE and USBTMC_IOCTL_READ with USBTMC_FLAG_ASYNC). The
// driver's plain read() and write() wait uninterruptibly for its own
// time-out; here every wait is a poll of the node beside breakWakeFd(), up
// to the caller's deadline, so a break or the deadline ends it at once.
//
// Results are 0 or an errno value: ETIMEDOUT when the deadline passed,
// ENODEV when the device went away (poll says POLLHUP), EPROTO for a reply
// whose header is not the one asked for, else the driver's own. Whatever
// was in flight when a wait ends early is cancelled (USBTMC_IOCTL_CANCEL_IO,
// then USBTMC_IOCTL_CLEANUP_IO), so nothing is left pending in the driver.
// A noted signal, seen before or during a wait, cancels and then ends the
// run through endIfSignalled().
#pragma once

#include <chrono>
#include <optional>

#include "runtime/text.h"

using UsbtmcClock = std::chrono::steady_clock;
// No deadline: wait for ever.
using UsbtmcDeadline = std::optional<UsbtmcClock::time_point>;
UsbtmcDeadline usbtmcDeadlineAfter(double seconds);  // 0: none
bool usbtmcPassed(UsbtmcDeadline deadline);

class UsbtmcChannel {
 public:
  explicit UsbtmcChannel(int fd) : fd_(fd) {}
  ~UsbtmcChannel();
  UsbtmcChannel(const UsbtmcChannel&) = delete;
  UsbtmcChannel& operator=(const UsbtmcChannel&) = delete;

  // One bulk-out transfer, header included, of at most one URB.
  int write(TextView message, UsbtmcDeadline deadline);
  // One bulk-in transfer, header included, into received (at most one URB).
  int read(Text& received, UsbtmcDeadline deadline);
  // An ioctl that the driver answers at once or within its own control
  // time-out; 0 or its errno.
  int control(unsigned long request, void* argument);
  // Nothing to ask for: waits for the deadline (ETIMEDOUT), the device's
  // going away (ENODEV) or a break.
  int idle(UsbtmcDeadline deadline);

 private:
  // 0 once the node is ready for events (or notes an error, POLLERR),
  // ETIMEDOUT at the deadline, ENODEV when it went away.
  int waitFor(short events, UsbtmcDeadline deadline);
  void cancel();

  int fd_;
};
