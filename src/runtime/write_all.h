// Writing a whole piece of bytes to a descriptor.
#pragma once

#include "runtime/text.h"

// Writes every byte, going on after a partial write and after a call that a
// signal interrupted (EINTR). Stops at the first failure, or at a write that
// takes nothing, and drops the rest: the console, the bus trace and the
// hints on standard error go on without what cannot be written. System
// calls only, so that the ending after a signal can use it.
void writeAll(int fd, TextView bytes);
