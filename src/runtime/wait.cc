#include "runtime/wait.h"

#include <cerrno>
#include <vector>

#include "runtime/breaks.h"

namespace {

// Most waits are for one or two descriptors: those need no allocation.
constexpr size_t ON_STACK = 8;

WaitOutcome pollAll(pollfd* fds, size_t count, pollfd* wanted, Deadline deadline) {
  for (size_t i = 0; i < count; ++i) wanted[i] = {fds[i].fd, fds[i].events, 0};
  wanted[count] = {breakWakeFd(), POLLIN, 0};
  for (;;) {
    const int ready = currentClock().sleep(wanted, count + 1, deadline);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return WaitOutcome::FAILED;
    bool any = false;
    for (size_t i = 0; i < count; ++i) {
      fds[i].revents = wanted[i].revents;
      any = any || wanted[i].revents != 0;
    }
    if (any) return WaitOutcome::READY;
    if (signalNoted()) return WaitOutcome::SIGNALLED;
    // Woken by a signal already forgotten: empty the pipe, wait on.
    if (wanted[count].revents != 0) forgetWakeUps();
    if (deadline.passed()) return WaitOutcome::TIMED_OUT;
  }
}

}  // namespace

WaitOutcome waitReady(pollfd* fds, size_t count, Deadline deadline) {
  if (count < ON_STACK) {
    pollfd wanted[ON_STACK];
    return pollAll(fds, count, wanted, deadline);
  }
  std::vector<pollfd> wanted(count + 1);
  return pollAll(fds, count, wanted.data(), deadline);
}

WaitOutcome waitReady(int fd, short events, Deadline deadline) {
  pollfd wanted{fd, events, 0};
  return waitReady(&wanted, 1, deadline);
}

WaitOutcome pauseUntil(Deadline deadline) { return waitReady(nullptr, 0, deadline); }

WaitOutcome checkWait(Deadline deadline) {
  if (signalNoted()) return WaitOutcome::SIGNALLED;
  return deadline.passed() ? WaitOutcome::TIMED_OUT : WaitOutcome::READY;
}
