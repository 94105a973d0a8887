// One open usbtmc node, driven through the driver's asynchronous interface
// (USBTMC_IOCTL_WRITE and USBTMC_IOCTL_READ with USBTMC_FLAG_ASYNC). The
// driver's plain read() and write() wait uninterruptibly for its own
// time-out; here every wait is the program's one wait (runtime/wait.h) on
// the node, up to the caller's deadline, so a signal or the deadline ends
// it at once.
//
// Results are 0 or an errno value: ETIMEDOUT when the deadline passed,
// EINTR when a signal cut the wait short, ENODEV when the device went away
// (poll says POLLHUP), EBUSY when a control call outlived its wait and the
// driver still holds the node for it (see usbtmc_control.h), else the
// driver's own. A reply that has arrived when
// a wait ends, for whatever reason, is taken, so no byte the device sent is
// lost; what is still in flight is then cancelled as the driver documents
// (USBTMC_IOCTL_CANCEL_IO, then USBTMC_IOCTL_CLEANUP_IO), so nothing is left
// pending in the driver. Nothing here ends the run.
//
// Every ioctl goes to the wire trace (layer "usbtmc") with its result, and
// every bulk transfer with its header.
#pragma once

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include "backends/usbtmc/usbtmc_control.h"
#include "runtime/deadline.h"
#include "runtime/text.h"
#include "runtime/wait.h"

class UsbtmcChannel {
 public:
  // timeoutSeconds only names the wait in the trace.
  UsbtmcChannel(int fd, double timeoutSeconds)
      : fd_(fd), timeoutSeconds_(timeoutSeconds), controlCalls_(fd) {}
  ~UsbtmcChannel();
  UsbtmcChannel(const UsbtmcChannel&) = delete;
  UsbtmcChannel& operator=(const UsbtmcChannel&) = delete;

  // One bulk-out transfer, header included, of at most one URB.
  int write(TextView message, Deadline deadline);
  // One bulk-in transfer, header included, into received (at most one URB).
  int read(Text& received, Deadline deadline);
  // An ioctl that the driver answers at once or within its own control
  // time-out; 0 or its errno.
  int control(unsigned long request, void* argument);
  // An ioctl that waits for the device's control endpoint
  // (USBTMC_IOCTL_CLEAR without argument, USBTMC488_IOCTL_REN_CONTROL with
  // byte), on a thread of its own and up to deadline: 0 or its errno,
  // ETIMEDOUT or EINTR when the wait ended first, the node then left
  // unused (see usbtmc_control.h).
  int boundedControl(unsigned long request, std::optional<unsigned char> byte, Deadline deadline);
  // Nothing to ask for: waits for the deadline (ETIMEDOUT), the device's
  // going away (ENODEV) or a signal (EINTR).
  int idle(Deadline deadline);
  // A control call outlived its wait: every further call is refused (EBUSY).
  bool stuck() const { return controlCalls_.stuck(); }

  // The device's configuration descriptor (GET_DESCRIPTOR), into
  // descriptor; 0 or the error.
  int configurationDescriptor(Text& descriptor, Deadline deadline);
  // Ends the device's Bulk-IN transfer of bTag tag on endpoint bulkIn as the
  // driver's own abort does, but with the program's tag (the driver's
  // USBTMC_IOCTL_ABORT_BULK_IN names the tag of its own last read(), which
  // raw transfers never set): INITIATE_ABORT_BULK_IN, bulk-in read to a
  // short packet, CHECK_ABORT_BULK_IN_STATUS until it says done. 0 also when
  // the device had no transfer in progress and nothing queued
  // (STATUS_FAILED); when it says STATUS_TRANSFER_NOT_IN_PROGRESS (another
  // tag's transfer, or bytes queued without one), bulk-in is read to a short
  // packet. Every step within deadline.
  int abortBulkIn(uint8_t tag, uint8_t bulkIn, Deadline deadline);
  // Likewise for a Bulk-OUT transfer: INITIATE_ABORT_BULK_OUT,
  // CHECK_ABORT_BULK_OUT_STATUS until done, then the endpoint's halt
  // cleared (USBTMC_IOCTL_CLEAR_OUT_HALT).
  int abortBulkOut(uint8_t tag, uint8_t bulkOut, Deadline deadline);

 private:
  // How a wait ended, with the poll's errno when it failed (what follows,
  // the trace's write and the cancel, may change errno).
  struct Waited {
    WaitOutcome outcome;
    int error = 0;
  };
  // The wait for events on the node; gone when it went away.
  Waited waitFor(short events, Deadline deadline, bool& gone);
  // The count of the transfer out of size bytes, once POLLOUT said it
  // ended: 0 or its error; ETIMEDOUT or EINTR when the deadline or a
  // signal came before it was counted whole (what is in flight cancelled).
  int writeResult(size_t size, Deadline deadline);
  // A reply taken if one is there: 0, EAGAIN when none is, or the error.
  int takeReply(Text& received, const std::string& verdict);
  // ETIMEDOUT or EINTR for a wait that ended without what it waited for,
  // the poll's errno for one that failed.
  static int endedWait(const Waited& wait);
  // A wait's outcome as it returns, with errno when it failed.
  static Waited settled(WaitOutcome wait);
  void cancel();
  std::string verdict(WaitOutcome wait) const;
  // One abort's control request, with its line in the trace: the status
  // byte and what follows it in status.
  int abortRequest(uint8_t request, uint8_t tag, uint8_t endpoint, Text& status, Deadline deadline);
  // Bulk-in read until a short packet ends what the device had queued.
  int drainBulkIn(Deadline deadline);

  int fd_;
  double timeoutSeconds_;
  UsbtmcControl controlCalls_;  // owns fd_ and closes it
};
