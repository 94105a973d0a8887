#include "backends/tcp_connect.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "runtime/breaks.h"

NetDeadline netDeadlineAfter(double seconds) {
  if (!(seconds > 0)) return std::nullopt;
  return NetClock::now() +
         std::chrono::duration_cast<NetClock::duration>(std::chrono::duration<double>(seconds));
}

int pollMillisLeft(NetDeadline deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - NetClock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
}

double secondsLeft(NetDeadline deadline) {
  if (!deadline) return -1;
  return std::max(0.0, std::chrono::duration<double>(*deadline - NetClock::now()).count());
}

int connectTcp(const addrinfo& address, NetDeadline deadline, int& error) {
  const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          address.ai_protocol);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  error = 0;
  if (::connect(fd, address.ai_addr, address.ai_addrlen) < 0) {
    if (errno != EINPROGRESS && errno != EINTR) {
      error = errno;
    } else if (const Readiness ready = awaitReady(fd, POLLOUT, secondsLeft(deadline));
               ready != Readiness::READY) {
      error = ready == Readiness::TIMEOUT ? ETIMEDOUT : EINTR;
    } else {
      socklen_t length = sizeof error;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0) error = errno;
    }
  }
  if (error != 0) {
    ::close(fd);
    return -1;
  }
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}
