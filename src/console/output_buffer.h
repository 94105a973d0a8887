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
  // Sends everything collected.
  void flush();

 private:
  static constexpr size_t CAPACITY = 4096;
  OutputSink* sink_ = nullptr;
  size_t length_ = 0;
  char bytes_[CAPACITY];
};
