// The lock of the simulated instrument: one for the whole bus, whichever
// client and link take it, as a device's lock is global to its host. A
// call that may wait for it (the waitlock flag) waits until no other link
// holds it, at most its lock_timeout; freeing the lock (device_unlock,
// destroy_link, the holder's connection closing) lets the waiting calls go
// on at once.
#pragma once

#include <mutex>
#include <optional>
#include <set>

#include "server/call_wait.h"

class InstrumentLock {
 public:
  enum class Wait { FREE, TIMED_OUT, CUT_SHORT };

  bool heldByOther(long lid) const;
  // False when some link, lid or another, holds it already.
  bool take(long lid);
  // False when lid does not hold it.
  bool release(long lid);
  // Until no link but lid holds it, the deadline, or
  // wait is cut short.
  Wait waitUntilFree(long lid, Deadline deadline, CallWait& wait);

 private:
  mutable std::mutex mutex_;
  std::optional<long> holder_;
  std::set<CallWait*> waiters_;
};
