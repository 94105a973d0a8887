#include "runtime/hints.h"

#include <unistd.h>

#include <vector>

#include "runtime/outside_text.h"
#include "runtime/side_output.h"

namespace {

constexpr std::string_view PREFIX = "cpy-qvx: ";

bool holding = false;
std::vector<std::string> held;

std::string lineOf(std::string_view words) { return std::string(PREFIX) + neutralised(words); }

// Standard error that does not take the line within the side output's
// share goes without it: no reader holds the run.
void writeToStandardError(std::string_view lines) { writeSideStandardError(lines); }

}  // namespace

void writeHint(std::string_view words) {
  if (holding) {
    held.push_back(lineOf(words));
  } else {
    writeToStandardError(lineOf(words) + "\n");
  }
}

void holdHintsAtTerminal() { holding = isatty(STDERR_FILENO) == 1; }

// The terminal is back in the modes it was found in, which may or may not
// turn a line feed into a new line: each line ends in both.
void releaseHints(bool atLineStart) {
  holding = false;
  if (held.empty()) return;
  std::string lines = atLineStart ? "" : "\r\n";
  for (const std::string& line : held) lines += line + "\r\n";
  held.clear();
  writeToStandardError(lines);
}
