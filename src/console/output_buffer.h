// Bytes collected for one output sink and sent in as few pieces as
// possible: an item printed at the console reaches its file in one write.
// Fixed storage, so that the ending after a signal can use it.
#pragma once

#include <cstddef>

#include "console/output_sink.h"

class OutputBuffer {
 public:
  // Sends what is collected for the old sink, then collects for sink
  // (nullptr: everything appended is dropped).
  void attach(OutputSink* sink);

  void append(const char* bytes, size_t length);
  void append(char byte) { append(&byte, 1); }
  // Sends everything collected. A send that a signal cut short ends the
  // run as the input line's break does (the one place where the console's
  // output meets a signal); what the sink had not taken stays first in
  // line, so that the ending's own bytes follow it and nothing goes twice.
  void flush();

 private:
  // Drops the bytes the sink took, keeping the rest in order.
  void keepUntaken(size_t taken);

  static constexpr size_t CAPACITY = 4096;
  OutputSink* sink_ = nullptr;
  size_t length_ = 0;
  char bytes_[CAPACITY];
};
