// A test server's connection that a close resets (SO_LINGER of 0), so that
// neither side is left in TIME_WAIT: a harness that opens connections by the
// thousand (the fuzz targets) never runs out of the loopback's ports. Bytes
// already sent still reach the peer; its next read then fails with
// ECONNRESET where it would have seen the end of the stream.
#pragma once

#include <sys/socket.h>

inline void resetOnClose(int fd) {
  const linger now = {1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
}
