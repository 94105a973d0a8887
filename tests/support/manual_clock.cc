#include "support/manual_clock.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

int64_t toNs(double seconds) { return static_cast<int64_t>(std::llround(seconds * 1e9)); }

void tell(int fd) {
  const uint64_t one = 1;
  (void)!::write(fd, &one, sizeof one);
}

int eventCounter() { return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

}  // namespace

ManualClock::ManualClock(Mode mode)
    : held_(mode == HELD_FOR_PEER),
      start_(currentClock().nowNs()),
      now_(start_),
      peerWord_(eventCounter()),
      moved_(eventCounter()) {}

ManualClock::~ManualClock() {
  for (int fd : {peerWord_, moved_}) ::close(fd);
}

void ManualClock::advance(double seconds) { moveTo(now_ + toNs(seconds)); }

void ManualClock::at(double seconds, std::function<void()> action) {
  events_.emplace(start_ + toNs(seconds), std::move(action));
}

void ManualClock::peerIsSilent() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++silences_;
  tell(peerWord_);
}

bool ManualClock::peerWaitsUntil(double seconds, int stopFd) {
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

int ManualClock::sleep(pollfd* fds, nfds_t count, const Deadline& deadline) {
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

int64_t ManualClock::peerAllows(int64_t end) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (silences_ > 0) {
    --silences_;
    return end;
  }
  if (!peerPoints_.empty()) return std::min(end, *peerPoints_.begin());
  return -1;
}

void ManualClock::moveTo(int64_t point) {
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

int ManualClock::waitForPeer(pollfd* fds, nfds_t count) {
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
