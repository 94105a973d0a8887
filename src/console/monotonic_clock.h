// Milliseconds of a clock that only goes forward, for the console's bounded
// waits. A system call only: usable from the ending after a signal.
#pragma once

#include <time.h>

#include <cstdint>

inline int64_t monotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
