#include "backends/usbtmc/usbtmc_channel.h"

#include <linux/usb/tmc.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "backends/usbtmc/usbtmc_messages.h"
#include "backends/usbtmc/usbtmc_trace.h"
#include "runtime/wire_trace.h"

namespace {

usbtmc_message asyncMessage(void* bytes, size_t size) {
  usbtmc_message message{};
  message.transfer_size = static_cast<__u32>(size);
  message.flags = USBTMC_FLAG_ASYNC;
  message.message = bytes;
  return message;
}

int ioctlError(int returned) { return returned < 0 ? errno : 0; }

// How soon the count of a transfer out that is not yet counted is asked again.
constexpr double COUNT_PAUSE_SECONDS = 0.001;

}  // namespace

UsbtmcChannel::~UsbtmcChannel() {
  // Closing waits up to a second for URBs still in flight: none are left.
  if (!controlCalls_.stuck()) cancel();
}

int UsbtmcChannel::control(unsigned long request, void* argument) {
  const int error = ioctlError(ioctl(fd_, request, argument));
  if (wireTracing()) traceControl(request, argument, error);
  return error;
}

int UsbtmcChannel::boundedControl(unsigned long request, std::optional<unsigned char> byte,
                                  Deadline deadline) {
  const int error = byte ? controlCalls_.withByte(request, *byte, deadline)
                         : controlCalls_.plain(request, deadline);
  if (!wireTracing()) return error;
  if (controlCalls_.stuck() && (error == ETIMEDOUT || error == EINTR)) {
    const WaitOutcome wait = error == EINTR ? WaitOutcome::SIGNALLED : WaitOutcome::TIMED_OUT;
    std::string line = usbtmcIoctlName(request);
    if (byte) line += *byte != 0 ? " on" : " off";
    wireTrace("usbtmc", line + ": no answer yet; " + verdict(wait) +
                            ", and the node is not used again");
  } else {
    traceControl(request, byte ? &*byte : nullptr, error);
  }
  return error;
}

void UsbtmcChannel::cancel() {
  control(USBTMC_IOCTL_CANCEL_IO, nullptr);
  control(USBTMC_IOCTL_CLEANUP_IO, nullptr);
}

std::string UsbtmcChannel::verdict(WaitOutcome wait) const {
  if (wait == WaitOutcome::SIGNALLED) return "the wait was cut short by a signal";
  if (wait != WaitOutcome::TIMED_OUT) return {};
  return timedOutAfter(timeoutSeconds_);
}

int UsbtmcChannel::endedWait(const Waited& wait) {
  if (wait.outcome == WaitOutcome::FAILED) return wait.error;  // the poll's own failure
  return wait.outcome == WaitOutcome::SIGNALLED ? EINTR : ETIMEDOUT;
}

UsbtmcChannel::Waited UsbtmcChannel::settled(WaitOutcome wait) {
  if (wait != WaitOutcome::FAILED) return {wait};
  return {wait, errno != 0 ? errno : EIO};
}

UsbtmcChannel::Waited UsbtmcChannel::waitFor(short events, Deadline deadline, bool& gone) {
  pollfd node{fd_, events, 0};
  const Waited wait = settled(waitReady(&node, 1, deadline));
  gone = wait.outcome == WaitOutcome::READY && (node.revents & (POLLHUP | POLLNVAL)) != 0;
  return wait;
}

int UsbtmcChannel::idle(Deadline deadline) {
  bool gone = false;
  const Waited wait = waitFor(0, deadline, gone);
  if (gone) return ENODEV;
  // An error noted on the node (POLLERR) does not end this: only its going
  // away does, or else the next transfer says what is wrong.
  return endedWait(wait.outcome == WaitOutcome::READY ? settled(pauseUntil(deadline)) : wait);
}

int UsbtmcChannel::write(TextView message, Deadline deadline) {
  if (controlCalls_.stuck()) return EBUSY;
  Text bytes(message);
  usbtmc_message out = asyncMessage(bytes.data(), bytes.size());
  const int submitted = ioctlError(ioctl(fd_, USBTMC_IOCTL_WRITE, &out));
  if (wireTracing()) traceIoctl(USBTMC_IOCTL_WRITE, describeBulk(bytes, false), submitted);
  if (submitted != 0) return submitted;
  bool gone = false;
  const Waited wait = waitFor(POLLOUT, deadline, gone);
  if (gone) return ENODEV;
  if (wait.outcome != WaitOutcome::READY) {
    if (wireTracing()) wireTrace("usbtmc", "the transfer out " + verdict(wait.outcome));
    cancel();
    return endedWait(wait);
  }
  return writeResult(bytes.size(), deadline);
}

int UsbtmcChannel::writeResult(size_t size, Deadline deadline) {
  for (;;) {
    __u32 written = 0;
    const int error = control(USBTMC_IOCTL_WRITE_RESULT, &written);
    if (error != 0) return error;
    if (written >= size) return 0;
    // The USB core takes a URB off the driver's anchor before its
    // completion handler counts the bytes (or notes a failure), so POLLOUT
    // can come first: asked again shortly, while the deadline allows.
    const Deadline again = Deadline::after(COUNT_PAUSE_SECONDS).earlier(deadline);
    const Waited pause = settled(pauseUntil(again));
    if (pause.outcome == WaitOutcome::TIMED_OUT && !deadline.passed()) continue;
    if (wireTracing())
      wireTrace("usbtmc", "the transfer out is not counted whole; " + verdict(pause.outcome));
    cancel();
    return endedWait(pause);
  }
}

int UsbtmcChannel::takeReply(Text& received, const std::string& verdictWords) {
  received.assign(USBTMC_URB_BYTES, '\0');
  usbtmc_message in = asyncMessage(received.data(), received.size());
  const int error = ioctlError(ioctl(fd_, USBTMC_IOCTL_READ, &in));
  received.resize(error == 0 ? std::min<size_t>(in.transferred, received.size()) : 0);
  if (!wireTracing()) return error;
  const std::string asked = "USBTMC_IOCTL_READ " + std::to_string(USBTMC_URB_BYTES) + " bytes";
  if (error == 0) {
    wireTrace("usbtmc", asked + ": ok, got " + describeBulk(received, true));
  } else if (error == EAGAIN) {
    wireTrace("usbtmc", asked + (verdictWords.empty()
                                     ? ": nothing to take yet (EAGAIN), the transfer is submitted"
                                     : ": nothing came (EAGAIN); " + verdictWords));
  } else {
    traceIoctl(USBTMC_IOCTL_READ, std::to_string(USBTMC_URB_BYTES) + " bytes", error);
  }
  return error;
}

int UsbtmcChannel::read(Text& received, Deadline deadline) {
  if (controlCalls_.stuck()) return EBUSY;
  // The first call only submits the URB: there is nothing to take yet.
  const int submitted = takeReply(received, "");
  if (submitted != EAGAIN) {
    cancel();
    return submitted != 0 ? submitted : EPROTO;
  }
  for (;;) {
    bool gone = false;
    const Waited wait = waitFor(POLLIN, deadline, gone);
    if (gone) return ENODEV;
    // Whatever ended the wait, a reply that came is taken.
    const int error = takeReply(received, verdict(wait.outcome));
    if (error == 0) return 0;
    if (error != EAGAIN || wait.outcome != WaitOutcome::READY) {
      cancel();
      return error != EAGAIN ? error : endedWait(wait);
    }
    // Ready with nothing to take: wait on, while the deadline and the
    // breaks allow.
    const Waited pass = settled(checkWait(deadline));
    if (pass.outcome != WaitOutcome::READY) {
      cancel();
      return endedWait(pass);
    }
  }
}
