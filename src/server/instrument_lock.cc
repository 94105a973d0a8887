#include "server/instrument_lock.h"

bool InstrumentLock::heldByOther(long lid) const {
  const std::lock_guard<std::mutex> hold(mutex_);
  return holder_ && *holder_ != lid;
}

bool InstrumentLock::take(long lid) {
  const std::lock_guard<std::mutex> hold(mutex_);
  if (holder_) return false;
  holder_ = lid;
  return true;
}

bool InstrumentLock::release(long lid) {
  const std::lock_guard<std::mutex> hold(mutex_);
  if (holder_ != lid) return false;
  holder_.reset();
  for (CallWait* waiter : waiters_) waiter->nudge();
  return true;
}

InstrumentLock::Wait InstrumentLock::waitUntilFree(long lid, Deadline deadline, CallWait& wait) {
  while (true) {
    {
      const std::lock_guard<std::mutex> hold(mutex_);
      if (!holder_ || *holder_ == lid) {
        waiters_.erase(&wait);
        return Wait::FREE;
      }
      waiters_.insert(&wait);
    }
    const CallWait::End end = wait.waitFor(deadline);
    if (end == CallWait::End::NUDGED) continue;
    const std::lock_guard<std::mutex> hold(mutex_);
    waiters_.erase(&wait);
    return end == CallWait::End::DEADLINE ? Wait::TIMED_OUT : Wait::CUT_SHORT;
  }
}
