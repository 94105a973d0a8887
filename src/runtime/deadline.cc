#include "runtime/deadline.h"

#include <algorithm>
#include <climits>

Deadline Deadline::after(double seconds) {
  if (!(seconds > 0)) return Deadline(nowNs());
  return Deadline(nowNs() + static_cast<int64_t>(std::min(seconds, LONGEST_SECONDS) * 1e9));
}

Deadline Deadline::ofTimeout(double timeoutSeconds) {
  return timeoutSeconds > 0 ? after(timeoutSeconds) : forEver();
}

Deadline Deadline::plus(double seconds) const {
  if (isForEver() || !(seconds > 0)) return *this;
  return Deadline(at_ + static_cast<int64_t>(std::min(seconds, LONGEST_SECONDS) * 1e9), setAt_);
}

int64_t Deadline::leftNs() const { return std::max<int64_t>(0, at_ - nowNs()); }

double Deadline::secondsLeft() const {
  return isForEver() ? LONGEST_SECONDS : static_cast<double>(leftNs()) * 1e-9;
}

int Deadline::pollMillis() const {
  if (isForEver()) return -1;
  return static_cast<int>(std::min<int64_t>((leftNs() + 999999) / 1000000, INT_MAX));
}

const timespec* Deadline::left(timespec& storage) const {
  if (isForEver()) return nullptr;
  const int64_t ns = leftNs();
  storage = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  return &storage;
}
