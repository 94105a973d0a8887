// An output sink on a file descriptor: the program's standard output and its
// terminal.
#pragma once

#include "console/output_sink.h"

class DescriptorSink : public OutputSink {
 public:
  // fd -1: everything sent is dropped.
  explicit DescriptorSink(int fd = -1) : fd_(fd) {}
  void setFd(int fd) { fd_ = fd; }
  // Waits for room as long as the run allows (outputDeadline), or until a
  // noted signal cuts the wait short.
  Sent send(TextView bytes) override;

 private:
  int fd_;
};
