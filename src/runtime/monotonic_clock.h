// A clock that only goes forward, for bounded waits. System calls only:
// usable from the ending after a signal.
#pragma once

#include <time.h>

#include <cstdint>

// Milliseconds, as the console's waits count them.
inline int64_t monotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Seconds, as the bus's and the server's waits count them.
inline double monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}
