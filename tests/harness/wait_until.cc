#include "harness/wait_until.h"

#include <chrono>
#include <thread>

namespace {

constexpr auto RETRY_PAUSE = std::chrono::milliseconds(10);

}  // namespace

bool waitUntil(const std::function<bool()>& check, double boundSeconds) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() +
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(boundSeconds));
  while (!check()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(RETRY_PAUSE);
  }
  return true;
}
