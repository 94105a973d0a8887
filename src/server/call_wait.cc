#include "server/call_wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>

#include "runtime/monotonic_clock.h"

namespace {

// Milliseconds to the deadline for poll, -1 for ever, rounded up so that
// the wait never ends before it.
int pollMillis(double deadline) {
  if (std::isinf(deadline)) return -1;
  const double left = std::ceil((deadline - monotonicSeconds()) * 1000);
  if (left <= 0) return 0;
  return left > 1e9 ? 1000000000 : static_cast<int>(left);
}

void drain(int fd) {
  uint64_t count = 0;
  while (::read(fd, &count, sizeof count) > 0) {
  }
}

}  // namespace

CallWait::CallWait(int connectionFd)
    : connectionFd_(connectionFd), wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CallWait::~CallWait() {
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void CallWait::begin(long lid) {
  drain(wakeFd_);
  interrupted_ = false;
  activeLid_ = lid;
}

void CallWait::interruptCallOn(long lid) {
  if (lid == 0 || activeLid_ != lid) return;
  interrupted_ = true;
  nudge();
}

void CallWait::nudge() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

CallWait::End CallWait::waitFor(double deadline) {
  const short input = endOnInput_ ? POLLIN : 0;
  pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {connectionFd_, static_cast<short>(POLLRDHUP | input), 0}};
  while (true) {
    const int ready = ::poll(fds, 2, pollMillis(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (fds[1].revents & ~input) != 0) return End::CUT_SHORT;
    if (fds[1].revents != 0) return End::INPUT;
    if (ready == 0) {
      if (monotonicSeconds() >= deadline) return End::DEADLINE;
      continue;  // a deadline further than poll can wait at once
    }
    drain(wakeFd_);
    return interrupted_ ? End::CUT_SHORT : End::NUDGED;
  }
}
