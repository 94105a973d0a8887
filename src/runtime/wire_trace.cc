#include "runtime/wire_trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "runtime/deadline.h"
#include "runtime/outside_text.h"
#include "runtime/hints.h"
#include "runtime/side_output.h"

namespace {

constexpr size_t SHOWN_BYTES = 64;

const int64_t runStartNs = Deadline::nowNs();
int traceFd = -1;
std::string tracePath;
size_t linesWritten = 0;

void appendByte(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  // Most of an image is bytes shown in hex: no formatting call for them.
  if (c >= 0x20 && c < 0x7F) {
    out += static_cast<char>(c);
  } else {
    appendHexByte(out, c);
  }
}

// The cause of a failed open in words: a FIFO without a reader is named,
// as its errno (ENXIO) says nothing to the operator.
std::string openProblem(const char* path, int error) {
  struct stat status {};
  if (error == ENXIO && stat(path, &status) == 0 && S_ISFIFO(status.st_mode))
    return "a FIFO that no process reads";
  return std::strerror(error);
}

// The run's start as the wall clock has it: "2025-01-31T09:41:07Z".
std::string runStartDate() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const time_t start = now.tv_sec - static_cast<time_t>((Deadline::nowNs() - runStartNs) / 1000000000);
  tm parts{};
  gmtime_r(&start, &parts);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return date;
}

void stopWireTrace(WriteOutcome outcome) {
  const std::string words = traceStoppedWords("wire trace", tracePath, linesWritten, outcome);
  closeWireTrace();
  writeHint(words);
}

void writeTraceLine(const std::string& line) {
  const WriteOutcome outcome = writeSideOutput(traceFd, line);
  if (outcome == WriteOutcome::WRITTEN) {
    ++linesWritten;
  } else if (outcome != WriteOutcome::SIGNALLED) {
    // A signal that ended the wait for room drops this line alone: the
    // ending's own exchanges may still find room.
    stopWireTrace(outcome);
  }
}

}  // namespace

bool openWireTrace(const char* path, TextView run, std::string& problem) {
  closeWireTrace();
  traceFd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (traceFd < 0) {
    problem = openProblem(path, errno);
    return false;
  }
  tracePath = path;
  linesWritten = 0;
  // The setting holds no escapes of its own: a '\\' of it is escaped too.
  writeTraceLine("0.000000 run " + runStartDate() + " " + escapedBytes(run, Backslash::ESCAPED) +
                 " pid " + std::to_string(getpid()) + "\n");
  return true;
}

void closeWireTrace() {
  if (traceFd >= 0) close(traceFd);
  traceFd = -1;
}

bool wireTracing() { return traceFd >= 0; }

void wireTrace(TextView layer, TextView what) {
  if (traceFd < 0) return;
  // A line for each 2000 bytes of an image: the buffer is kept, and the
  // time is put in without a formatting call.
  thread_local std::string line;
  const int64_t us = (Deadline::nowNs() - runStartNs) / 1000;
  line = std::to_string(us / 1000000);
  char micros[8] = {'.', 0, 0, 0, 0, 0, 0, ' '};
  for (int i = 6, rest = static_cast<int>(us % 1000000); i >= 1; --i, rest /= 10)
    micros[i] = static_cast<char>('0' + rest % 10);
  // Data is quoted already; a server's words or a path beside it may not be.
  line.append(micros, sizeof micros).append(layer).append(" ");
  line.append(escapedBytes(what)).append("\n");
  writeTraceLine(line);
}

namespace {

// The decimals that show seconds to the hundredth: one when they are a
// whole number of tenths ("30.0", "0.5"), else two ("0.25", "1.25").
int decimalsShowing(double seconds) {
  if (!(seconds < Deadline::LONGEST_SECONDS)) return 1;
  return std::llround(seconds * 100) % 10 == 0 ? 1 : 2;
}

std::string withDecimals(double seconds, int decimals) {
  char digits[48];
  std::snprintf(digits, sizeof digits, "%.*f s", decimals, seconds);
  return digits;
}

}  // namespace

std::string secondsWords(double seconds) { return withDecimals(seconds, decimalsShowing(seconds)); }

std::string timedOutAfter(double seconds) { return "timed out after " + secondsWords(seconds); }

std::string traceWaitEnded(bool signalled, Deadline deadline) {
  const double lasted = deadline.secondsSinceSet();
  // Measured as the bound was set: 1.2503 s of a 1.25 s bound is "1.25 s",
  // 1.013 s of a 1 s bound "1.0 s".
  const double bound = deadline.isForEver() ? lasted : deadline.secondsSetFor();
  const std::string words = withDecimals(lasted, decimalsShowing(bound));
  return (signalled ? "cut short by a signal after " : "timed out after ") + words;
}

std::string traceBytes(TextView bytes) { return traceBytes(bytes, bytes.size()); }

std::string traceBytes(TextView first, size_t count) {
  const size_t shown = std::min({first.size(), count, SHOWN_BYTES});
  std::string out;
  out.reserve(shown * 4 + 32);
  out += '"';
  for (size_t i = 0; i < shown; ++i) appendByte(out, static_cast<unsigned char>(first[i]));
  out += '"';
  if (shown < count) out += "...";
  out += " (" + std::to_string(count) + (count == 1 ? " byte)" : " bytes)");
  return out;
}
