// A clock that a test moves, starting where the clock in force stands when
// it is made: put in force with a ClockScope, it makes every wait of that
// thread decide on it. A wait looks at its descriptors without blocking;
// when none is ready, the clock moves on to the next event the test
// scheduled (and runs it) or, with none before the wait's deadline, to the
// deadline, and the wait ends in its time-out. A peer that never answers
// costs no real time. A wait for ever with nothing scheduled is a real wait
// for its descriptors (a signal's included). Only the one wait moves it: a
// library's own time limit or a thread's real sleep does not, nor does a
// peer that is always ready (a flood): such waits stay on the real clock.
//
// A peer on another thread may not have answered yet when the wait looks.
// HELD_FOR_PEER: the clock moves only as that peer allows, and until then
// the wait is a real one for its descriptors: peerIsSilent() (nothing will
// come: on to the deadline, as above, for one wait) or peerWaitsUntil()
// (nothing before that point: on to it, where the peer goes on). One peer
// thread may wait on it at a time.
#pragma once

#include <poll.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "runtime/clock.h"
#include "runtime/deadline.h"

class ManualClock final : public Clock {
 public:
  enum Mode { MOVES_WHEN_IDLE, HELD_FOR_PEER };

  explicit ManualClock(Mode mode = MOVES_WHEN_IDLE);
  ~ManualClock() override;
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  int64_t nowNs() override { return now_; }
  int sleep(pollfd* fds, nfds_t count, const Deadline& deadline) override;

  // Seconds the clock has been moved since it was made.
  double secondsMoved() const { return static_cast<double>(now_ - start_) * 1e-9; }
  // Moves the clock on by seconds, running the events that come due.
  void advance(double seconds);
  // Runs action when the clock reaches seconds after it was made.
  void at(double seconds, std::function<void()> action);

  // From the peer's thread: nothing more will come for now.
  void peerIsSilent();
  // From the peer's thread: nothing comes before seconds from now; returns
  // once the clock has got there, or false as soon as stopFd is readable.
  bool peerWaitsUntil(double seconds, int stopFd);

 private:
  // How far the peer lets the clock go towards end: end after its word of
  // silence, its next point if earlier; -1 while it has said nothing.
  int64_t peerAllows(int64_t end);
  // Runs the events due by point, then stands there and wakes the peer.
  void moveTo(int64_t point);
  // A real wait for fds or the peer's word; what ppoll returns for fds.
  int waitForPeer(pollfd* fds, nfds_t count);

  const bool held_;
  const int64_t start_;
  std::atomic<int64_t> now_;
  std::multimap<int64_t, std::function<void()>> events_;  // the waiting thread's alone
  std::mutex mutex_;
  int silences_ = 0;
  std::multiset<int64_t> peerPoints_;
  int peerWord_;  // eventfds: the peer has said something,
  int moved_;     // and the clock has moved
};
