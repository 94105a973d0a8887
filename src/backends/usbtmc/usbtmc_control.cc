/*
 * Makes ioctls that may block on a thread of their own, so that the caller can stop waiting at its
 * deadline or on a signal. Each request becomes a ControlJob that run() hands to the thread, then
 * waits for through an event descriptor. A call back in time is joined and its result returned; a
 * late one stays in stuck_, and run() then answers EBUSY. The job's mutex settles whether the
 * destructor or the late thread closes the node.
 */
#include "backends/usbtmc/usbtmc_control.h"

#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include "runtime/wait.h"

// Shared by run() and the thread, so the buffers the ioctl uses outlive a caller that gave up.
struct ControlJob {
  int fd = -1;
  int done = -1;  // an event descriptor, readable once the call has returned
  unsigned long ioctlRequest = 0;
  usbtmc_ctrlrequest control{};
  Text data;
  unsigned char byte = 0;
  bool takesByte = false;
  int result = 0;  // as ioctl() returns, with errno in error
  int error = 0;
  std::mutex m;
  bool finished = false;
  bool closeWhenDone = false;

  void call() {
    void* argument = ioctlRequest == USBTMC_IOCTL_CTRL_REQUEST ? static_cast<void*>(&control)
                     : takesByte                               ? static_cast<void*>(&byte)
                                                               : nullptr;
    const int returned = ioctl(fd, ioctlRequest, argument);
    const int saved = returned < 0 ? errno : 0;
    // Held through the closes, so the destructor sees the call either unfinished or wholly done,
    // and the descriptors are closed once.
    std::lock_guard<std::mutex> lock(m);
    result = returned;
    error = saved;
    finished = true;
    eventfd_write(done, 1);
    if (closeWhenDone) {
      close(fd);
      close(done);
    }
  }
};

UsbtmcControl::~UsbtmcControl() {
  if (stuck_) {
    std::lock_guard<std::mutex> lock(stuck_->m);
    if (!stuck_->finished) {
      stuck_->closeWhenDone = true;
      return;
    }
    close(stuck_->done);
  }
  close(fd_);
}

int UsbtmcControl::run(std::shared_ptr<ControlJob> job, Deadline deadline) {
  if (stuck_) return EBUSY;
  job->fd = fd_;
  job->done = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (job->done < 0) return errno;
  std::thread thread;
  try {
    thread = std::thread([job] { job->call(); });
  } catch (const std::system_error&) {
    // No thread to be had (too many, or no memory): the call was not made.
    close(job->done);
    return EAGAIN;
  }
  const WaitOutcome wait = waitReady(job->done, POLLIN, deadline);
  // Saved now, since later calls may change errno.
  const int waitError = wait == WaitOutcome::FAILED ? (errno != 0 ? errno : EIO) : 0;
  {
    std::lock_guard<std::mutex> lock(job->m);
    // This flag decides, not the wait's outcome: a call that returns just as the deadline passes
    // still gives its result.
    if (!job->finished) {
      thread.detach();
      stuck_ = job;
      if (wait == WaitOutcome::FAILED) return waitError;
      return wait == WaitOutcome::SIGNALLED ? EINTR : ETIMEDOUT;
    }
  }
  thread.join();
  close(job->done);
  return job->result < 0 ? job->error : 0;
}

int UsbtmcControl::request(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                           Text& data, Deadline deadline) {
  auto job = std::make_shared<ControlJob>();
  job->ioctlRequest = USBTMC_IOCTL_CTRL_REQUEST;
  job->data = data;
  job->control.req = {requestType, request, value, index, static_cast<__u16>(data.size())};
  job->control.data = job->data.data();
  const int error = run(job, deadline);
  // The result is the byte count: 2 returned for a 4-byte request leaves 2 bytes in data. On an
  // error data is untouched.
  if (error == 0) data.assign(job->data, 0, std::min<size_t>(job->result, job->data.size()));
  return error;
}

int UsbtmcControl::plain(unsigned long ioctlRequest, Deadline deadline) {
  auto job = std::make_shared<ControlJob>();
  job->ioctlRequest = ioctlRequest;
  return run(job, deadline);
}

int UsbtmcControl::withByte(unsigned long ioctlRequest, unsigned char byte, Deadline deadline) {
  auto job = std::make_shared<ControlJob>();
  job->ioctlRequest = ioctlRequest;
  job->byte = byte;
  job->takesByte = true;
  return run(job, deadline);
}
