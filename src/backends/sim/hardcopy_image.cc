#include "backends/sim/hardcopy_image.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "backends/sim/screen_picture.h"

namespace {

// 64 KiB of the numbered pattern plus one period, so that a block of up to
// 64 KiB starting at any phase is one memcpy.
constexpr size_t PATTERN_BLOCK = 64 * 1024;

const std::array<char, PATTERN_BLOCK + 256>& patternBytes() {
  static const auto bytes = [] {
    std::array<char, PATTERN_BLOCK + 256> table{};
    for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<char>(i & 0xFF);
    return table;
  }();
  return bytes;
}

const Text& picture() {
  static const Text bytes = screenPictureBmp();
  return bytes;
}

}  // namespace

HardcopyImage::HardcopyImage(std::optional<uint64_t> patternSize)
    : size_(patternSize ? *patternSize : picture().size()),
      picture_(patternSize ? nullptr : &picture()) {}

void HardcopyImage::copy(uint64_t offset, char* out, size_t n) const {
  if (picture_ != nullptr) {
    std::memcpy(out, picture_->data() + offset, n);
    return;
  }
  const auto& pattern = patternBytes();
  while (n > 0) {
    const size_t block = std::min(n, PATTERN_BLOCK);
    std::memcpy(out, pattern.data() + (offset & 0xFF), block);
    out += block;
    offset += block;
    n -= block;
  }
}
