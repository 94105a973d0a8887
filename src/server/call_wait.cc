#include "server/call_wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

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

// Its own poll, not the program's one wait: the server's threads watch the
// client's connection and their wake descriptor, not the break's.
CallWait::End CallWait::waitFor(Deadline deadline) {
  const short input = endOnInput_ ? POLLIN : 0;
  pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {connectionFd_, static_cast<short>(POLLRDHUP | input), 0}};
  while (true) {
    const int ready = ::poll(fds, 2, deadline.pollMillis());
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (fds[1].revents & ~input) != 0) return End::CUT_SHORT;
    if (fds[1].revents != 0) return End::INPUT;
    if (ready == 0) {
      if (deadline.passed()) return End::DEADLINE;
      continue;  // a deadline further than poll can wait at once
    }
    drain(wakeFd_);
    return interrupted_ ? End::CUT_SHORT : End::NUDGED;
  }
}
