// A clock that a test moves, starting where the clock in force stands when
// it is made: put in force with a ClockScope, it makes every
// wait of that thread decide on it. A wait looks at its descriptors
// without blocking; when none is ready, the clock moves on to the next
// event the test scheduled (and runs it) or, with none before the wait's
// deadline, to the deadline, and the wait ends in its time-out. A peer
// that never answers costs no real time. A wait for ever with nothing
// scheduled is a real wait for its descriptors (a signal's included).
//
// A peer on another thread may not have answered yet when the wait looks:
// with heldForPeer, the clock moves only once the peer has said, by
// peerIsSilent(), that it will send nothing more for now, and until then
// the wait is a real one.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "runtime/clock.h"
#include "runtime/deadline.h"

class ManualClock final : public Clock {
 public:
  enum Mode { MOVES_WHEN_IDLE, HELD_FOR_PEER };

  explicit ManualClock(Mode mode = MOVES_WHEN_IDLE)
      : start_(currentClock().nowNs()), now_(start_), silences_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE)) {
    held_ = mode == HELD_FOR_PEER;
  }
  ~ManualClock() override { ::close(silences_); }
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  int64_t nowNs() override { return now_; }
  // Seconds the clock has been moved since it was made.
  double secondsMoved() const { return static_cast<double>(now_ - start_) * 1e-9; }
  // Moves the clock on by seconds, running the events that come due.
  void advance(double seconds) {
    const int64_t until = now_ + toNs(seconds);
    while (!events_.empty() && events_.begin()->first <= until) runNextEvent();
    now_ = until;
  }
  // Runs action when the clock reaches seconds after it was made.
  void at(double seconds, std::function<void()> action) {
    events_.emplace(start_ + toNs(seconds), std::move(action));
  }
  // From any thread: the peer will send nothing more for now.
  void peerIsSilent() {
    const uint64_t one = 1;
    (void)!::write(silences_, &one, sizeof one);
  }

  int sleep(pollfd* fds, nfds_t count, const Deadline& deadline) override {
    for (;;) {
      const int ready = ::poll(fds, count, 0);
      if (ready != 0) return ready;
      if (held_ && !takeSilence()) {
        const int woken = waitForPeer(fds, count);
        if (woken != 0) return woken;
        continue;
      }
      if (!events_.empty() && events_.begin()->first <= deadlineNs(deadline)) {
        runNextEvent();
        continue;
      }
      if (deadline.isForEver()) return ::ppoll(fds, count, nullptr, nullptr);
      now_ = deadlineNs(deadline);
      return 0;
    }
  }

 private:
  static int64_t toNs(double seconds) { return static_cast<int64_t>(std::llround(seconds * 1e9)); }
  int64_t deadlineNs(const Deadline& deadline) const { return std::max(now_, deadline.atNs()); }
  void runNextEvent() {
    auto next = events_.begin();
    now_ = std::max(now_, next->first);
    std::function<void()> action = std::move(next->second);
    events_.erase(next);
    action();
  }
  bool takeSilence() {
    uint64_t count = 0;
    return ::read(silences_, &count, sizeof count) == sizeof count;
  }
  // A real wait for fds or the peer's word; what ppoll returns for fds.
  int waitForPeer(pollfd* fds, nfds_t count) {
    std::vector<pollfd> wanted(fds, fds + count);
    wanted.push_back({silences_, POLLIN, 0});
    if (::ppoll(wanted.data(), wanted.size(), nullptr, nullptr) < 0) return -1;
    int ready = 0;
    for (nfds_t i = 0; i < count; ++i) {
      fds[i].revents = wanted[i].revents;
      ready += wanted[i].revents != 0;
    }
    return ready;
  }

  int64_t start_;
  int64_t now_;
  int silences_;
  bool held_ = false;
  std::multimap<int64_t, std::function<void()>> events_;
};
