// One connected, non-blocking stream socket with a receive buffer: what the
// RPC client (its core, abort and portmapper connections) and the HiSLIP
// client (both channels) read and write their protocols through.
//
// Every wait is the run's one wait (runtime/wait.h): bounded by the
// caller's deadline and ended early by a noted signal. A receive asks the
// deadline and a signal first, even when the bytes are in, and again after
// every receive that brought some, so that every loop that takes messages
// through fill() ends on time, and a peer that sends without end is a peer
// that does not answer. A send always tries its first bytes, so that a call
// sent when its deadline has passed may still find its answer; the
// deadline and a signal are asked before every further try.
//
// Each call returns what it ended in, with its words for the wire trace:
// done; timed out or signalled ("timed out after 2.0 s", the wait's words);
// broken, with number the errno (0 when the peer closed the connection) and
// the words "connection closed by the server" or the system's. A broken
// stream is closed, and every later call is broken with the words "the
// connection was closed before".
#pragma once

#include <cstddef>
#include <vector>

#include "runtime/deadline.h"
#include "runtime/outcome.h"
#include "runtime/text.h"

class ByteStream {
 public:
  // Takes fd, connected and non-blocking; the buffer starts at bufferSize.
  ByteStream(int fd, size_t bufferSize);
  ~ByteStream();
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;

  // Every byte, within the deadline: a peer that does not read is a
  // time-out. After a send, the next receive waits for bytes before it
  // tries one.
  Outcome send(TextView bytes, Deadline deadline);
  // At least count unread bytes, read as they come in pieces as large as
  // the socket gives; the buffer grows when count is larger than it.
  Outcome fill(size_t count, Deadline deadline);
  // What the socket holds now, taken without waiting: whether count unread
  // bytes are in.
  bool fillNow(size_t count);

  const char* unread() const { return buffer_.data() + readFrom_; }
  size_t available() const { return readTo_ - readFrom_; }
  void consume(size_t n) { readFrom_ += n; }

  void close();
  bool closed() const { return fd_ < 0; }

 private:
  // Room for count unread bytes from the buffer's start or where they lie.
  void makeRoom(size_t count);
  // One receive without waiting into the room behind the unread bytes.
  long receive();
  Outcome broken(int error);

  int fd_;
  std::vector<char> buffer_;
  size_t readFrom_ = 0;
  size_t readTo_ = 0;
  // A message was just sent, or the last receive found nothing: wait for
  // bytes before the next receive rather than try it.
  bool waitToRead_ = false;
};
