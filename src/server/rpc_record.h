// ONC RPC record marking on a stream: each record is one or more fragments,
// each behind a four-byte header (the last fragment's top bit set, the low
// 31 bits its length). The assembler takes bytes as they come, in any
// pieces, and never holds more than its bound: a record announced or grown
// past it is refused before its bytes are kept.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/text.h"

class RecordAssembler {
 public:
  enum class Step { PARTIAL, COMPLETE, TOO_LARGE };

  explicit RecordAssembler(size_t maxRecord) : maxRecord_(maxRecord) {}

  // Takes bytes from the front of input until a record is complete (or
  // refused); consumed says how many it took. After COMPLETE, record()
  // holds the record until the next call. After TOO_LARGE the stream is out
  // of step for good.
  Step take(TextView input, size_t& consumed);
  const Text& record() const { return record_; }

 private:
  Step startFragment();

  const size_t maxRecord_;
  Text record_;
  char header_[4] = {};
  size_t headerBytes_ = 0;
  uint32_t fragmentLeft_ = 0;
  bool lastFragment_ = false;
  bool inFragment_ = false;
  bool complete_ = false;
};
