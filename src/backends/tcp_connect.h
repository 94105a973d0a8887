// What the network back ends share below their protocols: deadlines, and a
// TCP connection made within one.
#pragma once

#include <netdb.h>

#include <chrono>
#include <optional>

using NetClock = std::chrono::steady_clock;
// A point of the steady clock, or none: wait for ever.
using NetDeadline = std::optional<NetClock::time_point>;

NetDeadline netDeadlineAfter(double seconds);  // 0 or less, or not a number: none
// What is left of the deadline, for poll(): milliseconds rounded up, -1 for none.
int pollMillisLeft(NetDeadline deadline);
// The same in seconds, for awaitReady(): negative for none.
double secondsLeft(NetDeadline deadline);

// A non-blocking TCP connection to one address, made within the deadline,
// with TCP_NODELAY; -1 and the errno of the failure in error otherwise:
// ETIMEDOUT when the deadline passed, EINTR when a signal was noted first
// (the caller ends the run once it has left cleanly).
int connectTcp(const addrinfo& address, NetDeadline deadline, int& error);
