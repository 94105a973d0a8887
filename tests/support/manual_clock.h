// A clock that a test moves, starting where the clock in force stands when
// it is made: put in force with a ClockScope, it makes every wait of that
// thread decide on it. A wait looks at its descriptors without blocking;
// when none is ready, the clock moves on to the next event the test
// scheduled (and runs it) or, with none before the wait's deadline, to the
// deadline, and the wait ends in its time-out. A peer that never answers
// costs no real time. A wait for ever with nothing scheduled is a real wait
// for its descriptors (a signal's included).
//
// A peer on another thread may not have answered yet when the wait looks.
// HELD_FOR_PEER: the clock moves only as that peer allows, and until then
// the wait is a real one for its descriptors: peerIsSilent() (nothing will
// come: on to the deadline, as above) or peerWaitsUntil() (nothing before
// that point: on to it, where the peer goes on).
#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "runtime/clock.h"
#include "runtime/deadline.h"

class ManualClock final : public Clock {
 public:
  enum Mode { MOVES_WHEN_IDLE, HELD_FOR_PEER };

  explicit ManualClock(Mode mode = MOVES_WHEN_IDLE)
      : held_(mode == HELD_FOR_PEER), start_(currentClock().nowNs()), now_(start_) {}
  ~ManualClock() override {
    for (int fd : {peerWord_, moved_}) ::close(fd);
  }
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  int64_t nowNs() override { return now_; }
  // Seconds the clock has been moved since it was made.
  double secondsMoved() const { return static_cast<double>(now_ - start_) * 1e-9; }
  // Moves the clock on by seconds, running the events that come due.
  void advance(double seconds) { moveTo(now_ + toNs(seconds)); }
  // Runs action when the clock reaches seconds after it was made.
  void at(double seconds, std::function<void()> action) {
    events_.emplace(start_ + toNs(seconds), std::move(action));
  }

  // From the peer's thread: nothing more will come for now.
  void peerIsSilent() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++silences_;
    tell(peerWord_);
  }
  // From the peer's thread: nothing comes before seconds from now; returns
  // once the clock has got there, or false as soon as stopFd is readable.
  bool peerWaitsUntil(double seconds, int stopFd) {
    int64_t point = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      point = now_ + toNs(seconds);
      peerPoints_.insert(point);
      tell(peerWord_);
    }
    while (now_ < point) {
      pollfd fds[2] = {{stopFd, POLLIN, 0}, {moved_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 || fds[0].revents != 0) return false;
      uint64_t count = 0;
      (void)!::read(moved_, &count, sizeof count);
    }
    return true;
  }

  int sleep(pollfd* fds, nfds_t count, const Deadline& deadline) override {
    const int64_t end = deadline.isForEver() ? INT64_MAX : std::max(now_.load(), deadline.atNs());
    for (;;) {
      const int ready = ::poll(fds, count, 0);
      if (ready != 0) return ready;
      const int64_t allowed = held_ ? peerAllows(end) : end;
      if (allowed < 0) {
        const int woken = waitForPeer(fds, count);
        if (woken != 0) return woken;
        continue;
      }
      if (!events_.empty() && events_.begin()->first <= allowed) {
        moveTo(events_.begin()->first);
        continue;
      }
      if (allowed == INT64_MAX) return ::ppoll(fds, count, nullptr, nullptr);
      moveTo(allowed);
      if (allowed == end) return 0;
    }
  }

 private:
  static int64_t toNs(double seconds) { return static_cast<int64_t>(std::llround(seconds * 1e9)); }
  static void tell(int fd) {
    const uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
  }
  // How far the peer lets the clock go towards end: end after its word of
  // silence, its next point if earlier; -1 while it has said nothing.
  int64_t peerAllows(int64_t end) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (silences_ > 0) {
      --silences_;
      return end;
    }
    if (!peerPoints_.empty()) return std::min(end, *peerPoints_.begin());
    return -1;
  }
  // Runs the events due by point, then stands there and wakes the peer.
  void moveTo(int64_t point) {
    while (!events_.empty() && events_.begin()->first <= point) {
      auto next = events_.begin();
      std::function<void()> action = std::move(next->second);
      now_ = std::max(now_.load(), next->first);
      events_.erase(next);
      action();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    now_ = std::max(now_.load(), point);
    peerPoints_.erase(peerPoints_.begin(), peerPoints_.upper_bound(now_));
    tell(moved_);
  }
  // A real wait for fds or the peer's word; what ppoll returns for fds.
  int waitForPeer(pollfd* fds, nfds_t count) {
    std::vector<pollfd> wanted(fds, fds + count);
    wanted.push_back({peerWord_, POLLIN, 0});
    if (::ppoll(wanted.data(), wanted.size(), nullptr, nullptr) < 0) return -1;
    uint64_t words = 0;
    (void)!::read(peerWord_, &words, sizeof words);
    int ready = 0;
    for (nfds_t i = 0; i < count; ++i) {
      fds[i].revents = wanted[i].revents;
      ready += wanted[i].revents != 0;
    }
    return ready;
  }

  const bool held_;
  const int64_t start_;
  std::atomic<int64_t> now_;
  std::multimap<int64_t, std::function<void()>> events_;  // this thread's alone
  std::mutex mutex_;
  int silences_ = 0;
  std::multiset<int64_t> peerPoints_;
  int peerWord_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  int moved_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
};
