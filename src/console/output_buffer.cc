#include "console/output_buffer.h"

#include <cstring>

void OutputBuffer::attach(OutputSink* sink) {
  flush();
  sink_ = sink;
}

void OutputBuffer::append(const char* bytes, size_t length) {
  if (sink_ == nullptr) return;
  if (length_ + length > CAPACITY) flush();
  if (length > CAPACITY) {
    sink_->send(TextView(bytes, length));
    return;
  }
  std::memcpy(bytes_ + length_, bytes, length);
  length_ += length;
}

void OutputBuffer::flush() {
  if (length_ > 0 && sink_ != nullptr) sink_->send(TextView(bytes_, length_));
  length_ = 0;
}
