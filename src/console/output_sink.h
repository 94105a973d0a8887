// Where the console's output goes: standard output, or the terminal's
// screen. Tests give a sink that records.
#pragma once

#include <cstddef>

#include "runtime/text.h"

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // How a send ended: the bytes the stream took, from the first, and
  // whether a noted signal cut its wait for room short (the rest is then
  // the caller's to send after acting on it).
  struct Sent {
    size_t taken = 0;
    bool cutShort = false;
  };
  // Sends every byte it can. A stream that fails or takes nothing more
  // drops the rest; the console goes on without it. Never acts on a
  // signal itself. Must use system calls only: the ending after a signal
  // sends through it.
  virtual Sent send(TextView bytes) = 0;
};
