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
#include <cstdio>
#include <cstring>

#include "backends/host_lookup.h"
#include "runtime/breaks.h"
#include "runtime/wait.h"

namespace {

// The socket ready, the deadline passed or a signal noted, whichever is
// first. A failing poll counts as ready: the call that follows reports it.
ChannelOutcome waitFor(int fd, short events, Deadline deadline) {
  switch (waitReady(fd, events, deadline)) {
    case WaitOutcome::READY:
      return ChannelOutcome::OK;
    case WaitOutcome::TIMED_OUT:
      return ChannelOutcome::TIMEOUT;
    case WaitOutcome::SIGNALLED:
      break;
  }
  return ChannelOutcome::SIGNALLED;
}

}  // namespace

std::unique_ptr<HislipChannel> HislipChannel::connect(const std::string& host, uint16_t port,
                                                      const char* name, Deadline deadline,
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
  for (const addrinfo* a = found.get(); a != nullptr && fd < 0; a = a->ai_next) {
    int error = 0;
    fd = connectTcp(*a, deadline, error);
    if (error == EINTR) endIfSignalled();
    if (fd < 0) why = std::strerror(error);
  }
  if (fd < 0) {
    problem = "no connection to " + host + " port " + std::to_string(port) + " (" + why + ")";
    return nullptr;
  }
  return std::unique_ptr<HislipChannel>(new HislipChannel(fd, name));
}

HislipChannel::HislipChannel(int fd, const char* name)
    : fd_(fd), buffer_(BUFFER_SIZE), sent_(name, true), taken_(name, false) {}

HislipChannel::~HislipChannel() { close(); }

void HislipChannel::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

ChannelOutcome HislipChannel::wait(short events, Deadline deadline) {
  const ChannelOutcome outcome = waitFor(fd_, events, deadline);
  if (outcome == ChannelOutcome::BROKEN) close();
  return outcome;
}

ChannelOutcome HislipChannel::broken(int error) {
  close();
  brokenBy_ = error == 0 ? "connection closed by the server" : std::strerror(error);
  return ChannelOutcome::BROKEN;
}

std::string HislipChannel::failureWords(ChannelOutcome outcome, int64_t startedNs) const {
  if (outcome == ChannelOutcome::BROKEN)
    return brokenBy_.empty() ? "the connection was closed before" : brokenBy_;
  char words[64];
  std::snprintf(words, sizeof words, "%s after %.1f s",
                outcome == ChannelOutcome::TIMEOUT ? "timed out" : "cut short by a signal",
                static_cast<double>(Deadline::nowNs() - startedNs) / 1e9);
  return words;
}

ChannelOutcome HislipChannel::send(TextView bytes, Deadline deadline) {
  if (!wireTracing()) return sendBytes(bytes, deadline);
  const int64_t started = Deadline::nowNs();
  const ChannelOutcome outcome = sendBytes(bytes, deadline);
  if (outcome == ChannelOutcome::OK) sent_.pass(bytes);
  else sent_.failSend(bytes, failureWords(outcome, started));
  return outcome;
}

ChannelOutcome HislipChannel::fill(size_t count, Deadline deadline) {
  if (!wireTracing()) return fillBuffer(count, deadline);
  const int64_t started = Deadline::nowNs();
  const ChannelOutcome outcome = fillBuffer(count, deadline);
  if (outcome != ChannelOutcome::OK) taken_.fail(failureWords(outcome, started));
  return outcome;
}

ChannelOutcome HislipChannel::sendBytes(TextView bytes, Deadline deadline) {
  while (!bytes.empty()) {
    if (closed()) return ChannelOutcome::BROKEN;
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<size_t>(sent));
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (const ChannelOutcome waited = wait(POLLOUT, deadline); waited != ChannelOutcome::OK)
        return waited;
    } else {
      return broken(errno);
    }
  }
  return ChannelOutcome::OK;
}

ChannelOutcome HislipChannel::fillBuffer(size_t count, Deadline deadline) {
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
      return broken(got == 0 ? 0 : errno);
    }
  }
  return ChannelOutcome::OK;
}
