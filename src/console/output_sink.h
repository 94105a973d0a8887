// Where the console's output goes: standard output, or the terminal's
// screen. Tests give a sink that records.
#pragma once

#include "runtime/text.h"

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // Sends every byte it can. A stream that fails or takes nothing more
  // drops the rest; the console goes on without it. Must use system calls
  // only: the ending after a signal sends through it.
  virtual void send(TextView bytes) = 0;
};
