// One TCP connection of a HiSLIP session, on the back ends' byte stream
// (backends/byte_stream.h): every wait is the run's one wait, bounded by
// the operation's deadline and ended early by a noted signal, and each
// call returns what it ended in, in the words of the trace. Received bytes
// collect in a buffer of fixed size, so that what a peer sends never costs
// more memory than that.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backends/byte_stream.h"
#include "backends/hislip/hislip_trace.h"
#include "backends/host_connect.h"
#include "backends/tcp_connect.h"
#include "runtime/outcome.h"
#include "runtime/text.h"
#include "runtime/wire_trace.h"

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
  Outcome send(TextView bytes, Deadline deadline);
  // At least count (at most BUFFER_SIZE) unread bytes, read as they come,
  // as ByteStream::fill.
  Outcome fill(size_t count, Deadline deadline);
  // What the socket holds now, taken without waiting: whether count unread
  // bytes are in.
  bool fillNow(size_t count) { return stream_.fillNow(std::min(count, BUFFER_SIZE)); }
  const char* unread() const { return stream_.unread(); }
  size_t available() const { return stream_.available(); }
  void consume(size_t n) {
    if (wireTracing()) taken_.pass(TextView(unread(), n));
    stream_.consume(n);
  }
  void close() { stream_.close(); }
  bool closed() const { return stream_.closed(); }

 private:
  HislipChannel(int fd, const char* name);

  ByteStream stream_;
  HislipTrace sent_;
  HislipTrace taken_;
};
