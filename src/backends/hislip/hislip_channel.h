// One TCP connection of a HiSLIP session, with the waits that a bus
// operation may make: every wait is the run's one wait (runtime/wait.h),
// bounded by the operation's deadline and ended early by a noted signal.
// Received bytes collect in a buffer of fixed size, so that what a peer
// sends never costs more memory than that.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backends/hislip/hislip_trace.h"
#include "backends/host_connect.h"
#include "backends/tcp_connect.h"
#include "runtime/text.h"
#include "runtime/wire_trace.h"

enum class ChannelOutcome {
  OK,
  TIMEOUT,    // the deadline passed
  BROKEN,     // the connection failed or was closed, by either side
  SIGNALLED,  // a signal was noted while it waited
};

class HislipChannel {
 public:
  static constexpr size_t BUFFER_SIZE = 64 * 1024;

  // Connects to host:port within the deadline; nullptr and a one-line
  // problem when no connection is made. name ("sync", "async") is the
  // channel's in the wire trace, where every message sent and taken and
  // every failed send or wait gets its line. failure, when given, says
  // how connecting failed (NONE: it did not).
  static std::unique_ptr<HislipChannel> connect(const std::string& host, uint16_t port,
                                                const char* name, Deadline deadline,
                                                std::string& problem,
                                                ConnectFailure* failure = nullptr);
  ~HislipChannel();
  HislipChannel(const HislipChannel&) = delete;
  HislipChannel& operator=(const HislipChannel&) = delete;

  // A peer that does not read is a time-out.
  ChannelOutcome send(TextView bytes, Deadline deadline);
  // At least count (at most BUFFER_SIZE) unread bytes, read as they come.
  // The deadline and a signal are asked on every call, even when the bytes
  // are in: so every loop that takes messages through it ends on time, and
  // a peer that sends without end is a peer that does not answer.
  ChannelOutcome fill(size_t count, Deadline deadline);
  // What the socket holds now, taken without waiting: whether count unread
  // bytes are in.
  bool fillNow(size_t count);
  const char* unread() const { return buffer_.data() + readFrom_; }
  size_t available() const { return readTo_ - readFrom_; }
  void consume(size_t n) {
    if (wireTracing()) taken_.pass(TextView(unread(), n));
    readFrom_ += n;
  }
  void close();
  bool closed() const { return fd_ < 0; }

 private:
  HislipChannel(int fd, const char* name);
  ChannelOutcome sendBytes(TextView bytes, Deadline deadline);
  ChannelOutcome fillBuffer(size_t count, Deadline deadline);
  // Waits until the socket is ready for events.
  ChannelOutcome wait(short events, Deadline deadline);
  // Closes the connection that failed with error (0: the peer closed it).
  ChannelOutcome broken(int error);
  std::string failureWords(ChannelOutcome outcome, Deadline deadline) const;
  // One receive without waiting into the room behind the unread bytes.
  ssize_t receive();
  void compact();

  int fd_;
  std::vector<char> buffer_;
  size_t readFrom_ = 0;
  size_t readTo_ = 0;
  HislipTrace sent_;
  HislipTrace taken_;
  std::string brokenBy_;  // why the connection failed, in words
};
