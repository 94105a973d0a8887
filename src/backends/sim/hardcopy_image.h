// The bytes of the simulated instrument's hardcopy, produced in blocks: the
// numbered pattern of a given size (byte i has the value i mod 256) or the
// screen picture. Copying costs a memcpy per block, never a call per byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "runtime/text.h"

class HardcopyImage {
 public:
  // patternSize set: the numbered pattern of that many bytes; else the
  // screen picture.
  explicit HardcopyImage(std::optional<uint64_t> patternSize);

  uint64_t size() const { return size_; }
  // Copies bytes offset to offset + n - 1 (all within size()) to out.
  void copy(uint64_t offset, char* out, size_t n) const;

 private:
  uint64_t size_;
  const Text* picture_;  // null for the pattern
};
