// A control transfer through the driver, bounded by the program's wait.
// The driver's USBTMC_IOCTL_CTRL_REQUEST, USBTMC_IOCTL_CLEAR_OUT_HALT and
// USBTMC488_IOCTL_REN_CONTROL wait in the kernel, uninterruptibly, for the
// device's answer up to the USB core's control time-out (5 s), holding the
// driver's lock for the file; USBTMC_IOCTL_CLEAR runs a whole sequence of
// such requests and bulk-in reads, each bounded as long, with pauses of its
// own between them. So each runs on a thread of its own while the caller
// waits for it with its deadline (runtime/wait.h). A call that outlives the
// wait is left to finish: until it has, the driver would hold every further
// call on the node (and the close) as long, so the node is not touched
// again and the thread closes it once the call has returned.
//
// Such a call also holds up the end of the process: its thread waits in the
// kernel, uninterruptibly, and Linux does not finish a process's exit until
// every thread has left the kernel. So a run that left one ends on time,
// but the process is seen to end (its parent's wait, the shell's prompt) up
// to the USB core's 5 s later, and for USBTMC_IOCTL_CLEAR up to its whole
// sequence later. Nothing in user space can cut that wait short.
//
// Results: 0 or the call's errno; ETIMEDOUT or EINTR when the wait ended
// first, or the wait's own errno when it failed, the call then left
// running; EAGAIN when no thread could be started (the call not made).
#pragma once

#include <linux/usb/tmc.h>
#include <sys/ioctl.h>

#include <cstdint>
#include <memory>

#include "runtime/deadline.h"
#include "runtime/text.h"

struct ControlJob;

class UsbtmcControl {
 public:
  explicit UsbtmcControl(int fd) : fd_(fd) {}
  // Closes the node, or leaves that to a call still running.
  ~UsbtmcControl();
  UsbtmcControl(const UsbtmcControl&) = delete;
  UsbtmcControl& operator=(const UsbtmcControl&) = delete;

  // A control request with a data stage of data.size() bytes (device to
  // host when requestType has 0x80 set): 0 and data cut to what the device
  // gave, else an errno value as above.
  int request(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, Text& data,
              Deadline deadline);
  // An ioctl without argument (USBTMC_IOCTL_CLEAR_OUT_HALT,
  // USBTMC_IOCTL_CLEAR), likewise.
  int plain(unsigned long ioctlRequest, Deadline deadline);
  // An ioctl that takes one byte (USBTMC488_IOCTL_REN_CONTROL), likewise.
  int withByte(unsigned long ioctlRequest, unsigned char byte, Deadline deadline);
  // A call outlived its wait: the node must not be used any more.
  bool stuck() const { return stuck_ != nullptr; }

 private:
  int run(std::shared_ptr<ControlJob> job, Deadline deadline);

  int fd_;
  std::shared_ptr<ControlJob> stuck_;
};
