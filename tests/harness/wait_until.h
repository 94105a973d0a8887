// Waiting in a test for something another process or thread brings about.
#pragma once

#include <functional>

// Waits, within the bound, until check() holds, looking again every few
// milliseconds; false when it did not.
bool waitUntil(const std::function<bool()>& check, double boundSeconds);
