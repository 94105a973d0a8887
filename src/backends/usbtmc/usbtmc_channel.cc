#include "backends/usbtmc/usbtmc_channel.h"

#include <linux/usb/tmc.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "backends/usbtmc/usbtmc_messages.h"
#include "runtime/breaks.h"

namespace {

// How long one poll may sleep when there is no deadline.
constexpr int FOREVER_SLICE_MS = 60000;

int msLeft(UsbtmcDeadline deadline) {
  if (!deadline) return FOREVER_SLICE_MS;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - UsbtmcClock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, FOREVER_SLICE_MS));
}

usbtmc_message asyncMessage(void* bytes, size_t size) {
  usbtmc_message message{};
  message.transfer_size = static_cast<__u32>(size);
  message.flags = USBTMC_FLAG_ASYNC;
  message.message = bytes;
  return message;
}

}  // namespace

UsbtmcDeadline usbtmcDeadlineAfter(double seconds) {
  if (seconds <= 0) return std::nullopt;
  return UsbtmcClock::now() + std::chrono::duration_cast<UsbtmcClock::duration>(
                                  std::chrono::duration<double>(seconds));
}

bool usbtmcPassed(UsbtmcDeadline deadline) {
  return deadline && UsbtmcClock::now() >= *deadline;
}

UsbtmcChannel::~UsbtmcChannel() {
  // Closing waits up to a second for URBs still in flight.
  cancel();
  close(fd_);
}

int UsbtmcChannel::control(unsigned long request, void* argument) {
  return ioctl(fd_, request, argument) < 0 ? errno : 0;
}

void UsbtmcChannel::cancel() {
  ioctl(fd_, USBTMC_IOCTL_CANCEL_IO);
  ioctl(fd_, USBTMC_IOCTL_CLEANUP_IO);
}

int UsbtmcChannel::waitFor(short events, UsbtmcDeadline deadline) {
  for (;;) {
    if (pendingSignal() != SignalKind::NONE) {
      cancel();
      endIfSignalled();
    }
    pollfd wanted[2] = {{fd_, events, 0}, {breakWakeFd(), POLLIN, 0}};
    const int n = poll(wanted, breakWakeFd() >= 0 ? 2 : 1, msLeft(deadline));
    // A node that can no longer be polled is as good as gone.
    if (n < 0 && errno != EINTR) return ENODEV;
    if (wanted[0].revents & POLLHUP) return ENODEV;
    if (wanted[0].revents & (events | POLLERR)) return 0;
    if (usbtmcPassed(deadline)) {
      cancel();
      return ETIMEDOUT;
    }
  }
}

int UsbtmcChannel::idle(UsbtmcDeadline deadline) {
  for (;;) {
    // An error noted on the node (POLLERR) does not end this: only its
    // going away does.
    if (const int error = waitFor(0, deadline)) return error;
    if (usbtmcPassed(deadline)) return ETIMEDOUT;
  }
}

int UsbtmcChannel::write(TextView message, UsbtmcDeadline deadline) {
  Text bytes(message);
  usbtmc_message out = asyncMessage(bytes.data(), bytes.size());
  if (ioctl(fd_, USBTMC_IOCTL_WRITE, &out) < 0) return errno;
  if (const int error = waitFor(POLLOUT, deadline)) return error;
  __u32 written = 0;
  if (ioctl(fd_, USBTMC_IOCTL_WRITE_RESULT, &written) < 0) return errno;
  return written >= bytes.size() ? 0 : EIO;
}

int UsbtmcChannel::read(Text& received, UsbtmcDeadline deadline) {
  received.assign(USBTMC_URB_BYTES, '\0');
  usbtmc_message in = asyncMessage(received.data(), received.size());
  // The first call only submits the URB: there is nothing to take yet.
  errno = 0;
  if (ioctl(fd_, USBTMC_IOCTL_READ, &in) == 0 || errno != EAGAIN) {
    const int error = errno;
    cancel();
    return error != 0 ? error : EPROTO;
  }
  if (const int error = waitFor(POLLIN, deadline)) return error;
  in = asyncMessage(received.data(), received.size());
  if (ioctl(fd_, USBTMC_IOCTL_READ, &in) < 0) {
    const int error = errno;
    cancel();
    return error;
  }
  received.resize(std::min<size_t>(in.transferred, received.size()));
  return 0;
}
