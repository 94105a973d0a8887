/*
 * Received bytes are appended at readTo_ and handed out from readFrom_: a caller fills, looks at
 * unread() and then consumes. send() and fill() try the socket first and poll only when it would
 * block, except that waitToRead_ makes fill() poll first. In both, a socket error or a closed peer
 * goes through broken(), which closes fd_; a time-out or signal leaves the stream open and the
 * bytes already received in the buffer.
 */
#include "backends/byte_stream.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/wait.h"
#include "runtime/wire_trace.h"

namespace {

constexpr const char* CLOSED_BY_PEER = "connection closed by the server";
constexpr const char* CLOSED_BEFORE = "the connection was closed before";

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// A wait that did not end ready, in the words of the trace; a poll that
// failed is left to the caller (errno says why).
Outcome waitEnded(WaitOutcome waited, Deadline deadline) {
  const bool signalled = waited == WaitOutcome::SIGNALLED;
  return Outcome::failed(signalled ? Ended::SIGNALLED : Ended::TIMED_OUT, 0,
                         traceWaitEnded(signalled, deadline));
}

}  // namespace

ByteStream::ByteStream(int fd, size_t bufferSize) : fd_(fd), buffer_(bufferSize) {}

ByteStream::~ByteStream() { close(); }

void ByteStream::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// error is passed by value, so close() may change errno without changing the words.
Outcome ByteStream::broken(int error) {
  close();
  return Outcome::failed(Ended::BROKEN, error, error == 0 ? CLOSED_BY_PEER : std::strerror(error));
}

Outcome ByteStream::send(TextView bytes, Deadline deadline) {
  for (bool first = true; !bytes.empty(); first = false) {
    if (closed()) return Outcome::failed(Ended::BROKEN, 0, CLOSED_BEFORE);
    if (!first) {
      if (const WaitOutcome now = checkWait(deadline); now != WaitOutcome::READY)
        return waitEnded(now, deadline);
    }
    // MSG_NOSIGNAL makes a vanished peer an EPIPE here instead of a SIGPIPE that would end the
    // process.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    // A send of 0 sets no errno, so EPIPE stands in for it.
    if (sent == 0 || !wouldBlock(errno)) return broken(sent == 0 ? EPIPE : errno);
    const WaitOutcome waited = waitReady(fd_, POLLOUT, deadline);
    if (waited == WaitOutcome::FAILED) return broken(errno);
    if (waited != WaitOutcome::READY) return waitEnded(waited, deadline);
  }
  waitToRead_ = true;
  return Outcome::done();
}

// May move or reallocate the bytes, so a pointer from unread() does not outlive the next fill.
// With a buffer of 4096, 50 unread bytes at 4000 and a count of 100, only 96 fit, so the 50 move
// to the front.
void ByteStream::makeRoom(size_t count) {
  if (readFrom_ == readTo_) readFrom_ = readTo_ = 0;
  if (buffer_.size() - readFrom_ >= count) return;
  if (readFrom_ > 0) {
    std::memmove(buffer_.data(), unread(), available());
    readTo_ -= readFrom_;
    readFrom_ = 0;
  }
  if (buffer_.size() < count) buffer_.resize(count);
}

long ByteStream::receive() {
  // Callers make room for more than is unread, so the length is never 0 and a result of 0 means
  // the peer closed.
  const ssize_t got =
      ::recv(fd_, buffer_.data() + readTo_, buffer_.size() - readTo_, MSG_DONTWAIT);
  if (got > 0) {
    readTo_ += static_cast<size_t>(got);
    waitToRead_ = false;
  }
  return got;
}

Outcome ByteStream::fill(size_t count, Deadline deadline) {
  if (const WaitOutcome now = checkWait(deadline); now != WaitOutcome::READY)
    return waitEnded(now, deadline);
  if (available() >= count) return Outcome::done();
  makeRoom(count);
  while (available() < count) {
    if (closed()) return Outcome::failed(Ended::BROKEN, 0, CLOSED_BEFORE);
    if (waitToRead_) {
      const WaitOutcome waited = waitReady(fd_, POLLIN, deadline);
      if (waited == WaitOutcome::FAILED) return broken(errno);
      if (waited != WaitOutcome::READY) return waitEnded(waited, deadline);
    }
    const long got = receive();
    if (got > 0) {
      const WaitOutcome now = checkWait(deadline);
      // Bytes that complete the count win over a deadline that has just passed; the next fill()
      // reports it.
      if (now != WaitOutcome::READY && available() < count) return waitEnded(now, deadline);
      continue;
    }
    if (got == 0) return broken(0);
    if (errno == EINTR) continue;
    if (!wouldBlock(errno)) return broken(errno);
    waitToRead_ = true;
  }
  return Outcome::done();
}

bool ByteStream::fillNow(size_t count) {
  if (available() < count && !closed()) {
    makeRoom(count);
    // The result is dropped: an error here neither closes the stream nor is told apart from bytes
    // not yet in.
    receive();
  }
  return available() >= count;
}
