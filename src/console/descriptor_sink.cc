#include "console/descriptor_sink.h"

#include "runtime/breaks.h"
#include "runtime/write_all.h"

OutputSink::Sent DescriptorSink::send(TextView bytes) {
  if (fd_ < 0 || bytes.empty()) return {bytes.size(), false};
  WritePiece piece(fd_, bytes);
  const WriteOutcome outcome = writeWithRoom(fd_, piece, outputDeadline());
  return {piece.taken(), outcome == WriteOutcome::SIGNALLED};
}
