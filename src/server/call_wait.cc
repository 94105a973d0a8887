#include "server/call_wait.h"

#include <poll.h>
#include <signal.h>

#include <cerrno>

namespace {

// The signal that ends a wait early. Its default is to be ignored, so a
// stray one harms nothing.
constexpr int WAKE_SIGNAL = SIGURG;

void noteWake(int) {}

// Caught once per process, and blocked in each thread that waits, but for
// the ppoll itself, so that a nudge that comes just before the ppoll ends
// it rather than being lost.
void prepareThread() {
  static std::once_flag caught;
  std::call_once(caught, [] {
    struct sigaction action {};
    action.sa_handler = noteWake;
    sigemptyset(&action.sa_mask);
    ::sigaction(WAKE_SIGNAL, &action, nullptr);
  });
  thread_local bool blocked = false;
  if (blocked) return;
  sigset_t wake;
  sigemptyset(&wake);
  sigaddset(&wake, WAKE_SIGNAL);
  ::pthread_sigmask(SIG_BLOCK, &wake, nullptr);
  blocked = true;
}

}  // namespace

CallWait::CallWait(int connectionFd) : connectionFd_(connectionFd) {}

void CallWait::begin(long lid) {
  nudged_ = false;
  interrupted_ = false;
  activeLid_ = lid;
}

void CallWait::interruptCallOn(long lid) {
  if (lid == 0 || activeLid_ != lid) return;
  interrupted_ = true;
  nudge();
}

void CallWait::nudge() {
  nudged_ = true;
  const std::lock_guard<std::mutex> hold(waiterMutex_);
  if (waiting_) ::pthread_kill(waiter_, WAKE_SIGNAL);
}

CallWait::End CallWait::waitFor(Deadline deadline) {
  prepareThread();
  {
    const std::lock_guard<std::mutex> hold(waiterMutex_);
    waiter_ = ::pthread_self();
    waiting_ = true;
  }
  const End end = waitWoken(deadline);
  const std::lock_guard<std::mutex> hold(waiterMutex_);
  waiting_ = false;
  return end;
}

// Its own ppoll, not the program's one wait: the server's threads watch the
// client's connection and their wake signal, not the break's.
CallWait::End CallWait::waitWoken(Deadline deadline) {
  const short input = endOnInput_ ? POLLIN : 0;
  sigset_t wakeable;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &wakeable);
  sigdelset(&wakeable, WAKE_SIGNAL);
  while (true) {
    if (nudged_.exchange(false)) return interrupted_ ? End::CUT_SHORT : End::NUDGED;
    pollfd connection = {connectionFd_, static_cast<short>(POLLRDHUP | input), 0};
    timespec left{};
    const int ready = ::ppoll(&connection, 1, deadline.left(left), &wakeable);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (connection.revents & ~input) != 0) return End::CUT_SHORT;
    if (connection.revents != 0) return End::INPUT;
    if (deadline.passed()) return End::DEADLINE;
  }
}
