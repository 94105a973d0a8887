// Writing a whole piece of bytes to a descriptor.
#pragma once

#include "runtime/text.h"

// Writes every byte, going on after a partial write, after a call that a
// signal interrupted (EINTR) and, on a descriptor that does not block, after
// waiting for room. Stops at the first failure, or at a write that takes
// nothing, and drops the rest: the console, the bus trace and the hints on
// standard error go on without what cannot be written. A noted signal ends
// a wait for room (endIfSignalled()); in the ending after a signal, what fd
// does not take by outputDeadline() is dropped.
void writeAll(int fd, TextView bytes);
