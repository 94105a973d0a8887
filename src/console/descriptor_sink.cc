#include "console/descriptor_sink.h"

#include "runtime/breaks.h"
#include "runtime/write_all.h"

// The one place where the console's output meets a signal.
void DescriptorSink::send(TextView bytes) {
  if (fd_ < 0 || bytes.empty()) return;
  if (writeAll(fd_, bytes, outputDeadline()) == WriteOutcome::SIGNALLED) endIfSignalled();
}
