// What the network back ends share below their protocols: deadlines, and a
// TCP connection made within one.
#pragma once

#include <netdb.h>

#include "runtime/deadline.h"


// A non-blocking TCP connection to one address, made within the deadline,
// with TCP_NODELAY; -1 and the errno of the failure in error otherwise:
// ETIMEDOUT when the deadline passed, EINTR when a signal was noted first.
int connectTcp(const addrinfo& address, Deadline deadline, int& error);
