#include "backends/hislip/hislip_channel.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "backends/host_lookup.h"
#include "runtime/breaks.h"

namespace {

int millisLeft(HislipDeadline deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - HislipClock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
}

// The socket ready, the deadline passed or a signal noted, whichever is
// first. A wake descriptor that is readable with no signal noted is left
// out, so that it cannot keep the wait spinning.
ChannelOutcome waitFor(int fd, short events, HislipDeadline deadline) {
  bool watchBreak = breakWakeFd() >= 0;
  for (;;) {
    pollfd entries[2] = {{fd, events, 0}, {watchBreak ? breakWakeFd() : -1, POLLIN, 0}};
    const int ready = ::poll(entries, 2, millisLeft(deadline));
    if (ready < 0 && errno != EINTR) return ChannelOutcome::BROKEN;
    if (pendingSignal() != SignalKind::NONE) return ChannelOutcome::SIGNALLED;
    if (ready == 0) return ChannelOutcome::TIMEOUT;
    if (ready < 0) continue;
    if (entries[0].revents != 0) return ChannelOutcome::OK;
    watchBreak = false;
  }
}

// A non-blocking connection to one of the host's addresses.
int connectOne(const addrinfo& address, HislipDeadline deadline, std::string& why) {
  const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          address.ai_protocol);
  if (fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  int error = 0;
  if (::connect(fd, address.ai_addr, address.ai_addrlen) < 0) {
    error = errno;
    if (error == EINPROGRESS || error == EINTR) {
      const ChannelOutcome ready = waitFor(fd, POLLOUT, deadline);
      if (ready == ChannelOutcome::SIGNALLED) {
        ::close(fd);
        endIfSignalled();
      }
      socklen_t length = sizeof error;
      error = ETIMEDOUT;
      if (ready == ChannelOutcome::OK) ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    }
  }
  if (error != 0) {
    why = std::strerror(error);
    ::close(fd);
    return -1;
  }
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

}  // namespace

HislipDeadline hislipDeadlineAfter(double seconds) {
  if (seconds <= 0) return std::nullopt;
  return HislipClock::now() + std::chrono::duration_cast<HislipClock::duration>(
                                  std::chrono::duration<double>(seconds));
}

std::unique_ptr<HislipChannel> HislipChannel::connect(const std::string& host, uint16_t port,
                                                      HislipDeadline deadline,
                                                      std::string& problem) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  std::string failure;
  const AddressList found =
      lookUpHost(host, std::to_string(port), hints, deadline, failure);
  if (!found) {
    problem = "the host " + host + " is not known (" + failure + ")";
    return nullptr;
  }
  std::string why = "no address";
  int fd = -1;
  for (const addrinfo* a = found.get(); a != nullptr && fd < 0; a = a->ai_next)
    fd = connectOne(*a, deadline, why);
  if (fd < 0) {
    problem = "no connection to " + host + " port " + std::to_string(port) + " (" + why + ")";
    return nullptr;
  }
  return std::unique_ptr<HislipChannel>(new HislipChannel(fd));
}

HislipChannel::HislipChannel(int fd) : fd_(fd), buffer_(BUFFER_SIZE) {}

HislipChannel::~HislipChannel() { close(); }

void HislipChannel::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

ChannelOutcome HislipChannel::wait(short events, HislipDeadline deadline) {
  const ChannelOutcome outcome = waitFor(fd_, events, deadline);
  if (outcome == ChannelOutcome::BROKEN) close();
  return outcome;
}

ChannelOutcome HislipChannel::send(TextView bytes, HislipDeadline deadline) {
  while (!bytes.empty()) {
    if (closed()) return ChannelOutcome::BROKEN;
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<size_t>(sent));
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (const ChannelOutcome waited = wait(POLLOUT, deadline); waited != ChannelOutcome::OK)
        return waited;
    } else {
      close();
      return ChannelOutcome::BROKEN;
    }
  }
  return ChannelOutcome::OK;
}

ChannelOutcome HislipChannel::fill(size_t count, HislipDeadline deadline) {
  count = std::min(count, BUFFER_SIZE);
  while (available() < count) {
    if (closed()) return ChannelOutcome::BROKEN;
    if (readFrom_ > 0) {
      std::memmove(buffer_.data(), unread(), available());
      readTo_ -= readFrom_;
      readFrom_ = 0;
    }
    const ssize_t got = ::recv(fd_, buffer_.data() + readTo_, BUFFER_SIZE - readTo_, MSG_DONTWAIT);
    if (got > 0) {
      readTo_ += static_cast<size_t>(got);
    } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (const ChannelOutcome waited = wait(POLLIN, deadline); waited != ChannelOutcome::OK)
        return waited;
    } else {
      close();
      return ChannelOutcome::BROKEN;
    }
  }
  return ChannelOutcome::OK;
}
