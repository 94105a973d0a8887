// The promise about time that every wait of the program keeps: a wait that
// gets no answer ends no later than its time-out plus this, whichever side
// is slow, and the run's ending steps after it take at most this again.
// Tests add their own room for a busy machine on top, named as such.
#pragma once

constexpr double WAIT_PROMISE_SECONDS = 0.25;
