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

#include "backends/host_connect.h"
#include "runtime/wait.h"

namespace {

ChannelOutcome outcomeOf(WaitOutcome waited) {
  switch (waited) {
    case WaitOutcome::READY:
      return ChannelOutcome::OK;
    case WaitOutcome::TIMED_OUT:
      return ChannelOutcome::TIMEOUT;
    case WaitOutcome::SIGNALLED:
    case WaitOutcome::FAILED:  // not asked for: wait() takes it first
      break;
  }
  return ChannelOutcome::SIGNALLED;
}

}  // namespace

std::unique_ptr<HislipChannel> HislipChannel::connect(const std::string& host, uint16_t port,
                                                      const char* name, Deadline deadline,
                                                      std::string& problem,
                                                      ConnectFailure* failure) {
  HostConnection made = connectToHost(host, port, deadline, "hislip");
  if (failure != nullptr) *failure = made.failure;
  if (made.fd < 0) {
    problem = std::move(made.words);
    return nullptr;
  }
  return std::unique_ptr<HislipChannel>(new HislipChannel(made.fd, name));
}

HislipChannel::HislipChannel(int fd, const char* name)
    : fd_(fd), buffer_(BUFFER_SIZE), sent_(name, true), taken_(name, false) {}

HislipChannel::~HislipChannel() { close(); }

void HislipChannel::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// The socket ready, the deadline passed or a signal noted, whichever is
// first. A poll that fails breaks the channel, with its cause.
ChannelOutcome HislipChannel::wait(short events, Deadline deadline) {
  const WaitOutcome waited = waitReady(fd_, events, deadline);
  return waited == WaitOutcome::FAILED ? broken(errno) : outcomeOf(waited);
}

ChannelOutcome HislipChannel::broken(int error) {
  close();
  brokenBy_ = error == 0 ? "connection closed by the server" : std::strerror(error);
  return ChannelOutcome::BROKEN;
}

std::string HislipChannel::failureWords(ChannelOutcome outcome, Deadline deadline) const {
  if (outcome == ChannelOutcome::BROKEN)
    return brokenBy_.empty() ? "the connection was closed before" : brokenBy_;
  return traceWaitEnded(outcome == ChannelOutcome::SIGNALLED, deadline);
}

ChannelOutcome HislipChannel::send(TextView bytes, Deadline deadline) {
  const ChannelOutcome outcome = sendBytes(bytes, deadline);
  if (!wireTracing()) return outcome;
  if (outcome == ChannelOutcome::OK) sent_.pass(bytes);
  else sent_.failSend(bytes, failureWords(outcome, deadline));
  return outcome;
}

ChannelOutcome HislipChannel::fill(size_t count, Deadline deadline) {
  const ChannelOutcome outcome = fillBuffer(count, deadline);
  if (outcome != ChannelOutcome::OK && wireTracing()) taken_.fail(failureWords(outcome, deadline));
  return outcome;
}

// The first bytes are always tried; the deadline and a signal are asked
// before every further try, so that a peer that reads slowly does not hold
// a send past its deadline.
ChannelOutcome HislipChannel::sendBytes(TextView bytes, Deadline deadline) {
  for (bool first = true; !bytes.empty(); first = false) {
    if (closed()) return ChannelOutcome::BROKEN;
    if (!first) {
      if (const ChannelOutcome now = outcomeOf(checkWait(deadline)); now != ChannelOutcome::OK)
        return now;
    }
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

void HislipChannel::compact() {
  if (readFrom_ == 0) return;
  std::memmove(buffer_.data(), unread(), available());
  readTo_ -= readFrom_;
  readFrom_ = 0;
}

ssize_t HislipChannel::receive() {
  compact();
  const ssize_t got = ::recv(fd_, buffer_.data() + readTo_, BUFFER_SIZE - readTo_, MSG_DONTWAIT);
  if (got > 0) readTo_ += static_cast<size_t>(got);
  return got;
}

// Asked first, even when the bytes are in, and after every receive that
// brought some: each loop that receives goes through here on every pass.
ChannelOutcome HislipChannel::fillBuffer(size_t count, Deadline deadline) {
  count = std::min(count, BUFFER_SIZE);
  for (;;) {
    if (const ChannelOutcome now = outcomeOf(checkWait(deadline)); now != ChannelOutcome::OK)
      return now;
    if (available() >= count) return ChannelOutcome::OK;
    if (closed()) return ChannelOutcome::BROKEN;
    const ssize_t got = receive();
    if (got > 0) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (const ChannelOutcome waited = wait(POLLIN, deadline); waited != ChannelOutcome::OK)
        return waited;
    } else {
      return broken(got == 0 ? 0 : errno);
    }
  }
}

bool HislipChannel::fillNow(size_t count) {
  count = std::min(count, BUFFER_SIZE);
  if (available() < count && !closed()) receive();
  return available() >= count;
}
