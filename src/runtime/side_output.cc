#include "runtime/side_output.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "runtime/breaks.h"
#include "runtime/standard_streams.h"

namespace {

// The share, once it has started. Before the ending, a stream that took
// every byte of a write ends it (it was slow, not stopped); from the
// ending's start it lasts for the rest of the run.
std::optional<Deadline> share;
// The ending has started, and how long its side output has waited since.
bool ending = false;
int64_t endingWaitedNs = 0;

Deadline roomDeadline() {
  return (share ? *share : Deadline::after(SIDE_OUTPUT_SHARE_SECONDS)).earlier(outputDeadline());
}

// A write that had to wait for room and did not get it all started the
// share at its own start.
template <class Write>
WriteOutcome writeSide(Write&& write) {
  const Deadline room = roomDeadline();
  const int64_t startNs = Deadline::nowNs();
  bool waited = false;
  const WriteOutcome outcome = write(room, &waited);
  if (outcome == WriteOutcome::WRITTEN && !ending)
    share.reset();
  else if (waited && !share)
    share = room;
  if (waited && ending) endingWaitedNs += Deadline::nowNs() - startNs;
  return outcome;
}

}  // namespace

WriteOutcome writeSideOutput(int fd, TextView bytes) {
  return writeSide([&](Deadline room, bool* waited) { return writeAll(fd, bytes, room, waited); });
}

WriteOutcome writeSideStandardError(TextView bytes) {
  return writeSide(
      [&](Deadline room, bool* waited) { return writeStandardError(bytes, room, waited); });
}

void holdSideOutputForEnding() {
  ending = true;
  if (!share) share = Deadline::after(SIDE_OUTPUT_SHARE_SECONDS);
}

Deadline endingStepDeadline(double seconds) {
  return Deadline::after(seconds - static_cast<double>(endingWaitedNs) * 1e-9);
}

std::string traceStoppedWords(TextView name, TextView path, size_t lines, WriteOutcome outcome) {
  const std::string why = outcome == WriteOutcome::NO_ROOM ? "it does not take them fast enough"
                                                           : std::string(std::strerror(errno));
  return "the " + Text(name) + " at " + Text(path) + " stopped after " + std::to_string(lines) +
         (lines == 1 ? " line: " : " lines: ") + why + "; the run goes on without it";
}
