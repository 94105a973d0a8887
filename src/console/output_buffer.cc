#include "console/output_buffer.h"

#include <cstring>

#include "runtime/breaks.h"

void OutputBuffer::attach(OutputSink* sink) {
  flush();
  sink_ = sink;
}

void OutputBuffer::append(const char* bytes, size_t length) {
  if (sink_ == nullptr) return;
  if (length_ + length > CAPACITY) flush();
  if (length > CAPACITY) {
    if (sink_->send(TextView(bytes, length)).cutShort) endIfSignalled();
    return;
  }
  std::memcpy(bytes_ + length_, bytes, length);
  length_ += length;
}

void OutputBuffer::keepUntaken(size_t taken) {
  std::memmove(bytes_, bytes_ + taken, length_ - taken);
  length_ -= taken;
}

void OutputBuffer::flush() {
  if (length_ > 0 && sink_ != nullptr) {
    const OutputSink::Sent sent = sink_->send(TextView(bytes_, length_));
    if (sent.cutShort) {
      keepUntaken(sent.taken);
      endIfSignalled();
    }
  }
  length_ = 0;
}
