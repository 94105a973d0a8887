#include "server/rpc_record.h"

#include <algorithm>

namespace {

constexpr uint32_t LAST_FRAGMENT = 0x80000000u;

uint32_t bigEndian(const char* bytes) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
  return value;
}

}  // namespace

RecordAssembler::Step RecordAssembler::startFragment() {
  const uint32_t header = bigEndian(header_);
  headerBytes_ = 0;
  lastFragment_ = (header & LAST_FRAGMENT) != 0;
  fragmentLeft_ = header & ~LAST_FRAGMENT;
  if (fragmentLeft_ > maxRecord_ - record_.size()) return Step::TOO_LARGE;
  inFragment_ = true;
  return Step::PARTIAL;
}

RecordAssembler::Step RecordAssembler::take(TextView input, size_t& consumed) {
  consumed = 0;
  if (complete_) {
    record_.clear();
    complete_ = false;
  }
  while (true) {
    if (inFragment_ && fragmentLeft_ == 0) {
      inFragment_ = false;
      if (lastFragment_) {
        complete_ = true;
        return Step::COMPLETE;
      }
    }
    if (consumed == input.size()) return Step::PARTIAL;
    if (!inFragment_) {
      header_[headerBytes_++] = input[consumed++];
      if (headerBytes_ == 4 && startFragment() == Step::TOO_LARGE) return Step::TOO_LARGE;
      continue;
    }
    const size_t n = std::min<size_t>(fragmentLeft_, input.size() - consumed);
    record_.append(input.substr(consumed, n));
    consumed += n;
    fragmentLeft_ -= static_cast<uint32_t>(n);
  }
}
