#include "bus/bus_hint.h"

#include <cstdio>

#include "backends/bus_codes.h"
#include "runtime/reports.h"

namespace {

std::string secondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", seconds);
  return text;
}

// A wait for the image's bytes that timed out after some came.
bool stoppedSending(const BusFailure& failure) {
  return failure.error == BUS_E_TIMEOUT && failure.imageBytes.value_or(0) > 0;
}

// A time-out of an input whose bytes were still coming.
bool tooSlow(const BusFailure& failure) {
  return failure.error == BUS_E_TIMEOUT && failure.slowBytes.has_value();
}

std::string withBytes(std::string_view text, size_t bytes) {
  std::string words(text);
  constexpr std::string_view BYTES = "{bytes}";
  return words.replace(words.find(BYTES), BYTES.size(), std::to_string(bytes));
}

std::string happenedWords(const BusFailure& failure, const Report& row) {
  if (tooSlow(failure)) return withBytes(row.slowHappened, *failure.slowBytes);
  if (stoppedSending(failure)) return withBytes(row.stoppedHappened, *failure.imageBytes);
  return std::string(row.happened);
}

std::string happened(const BusFailure& failure, const Report& row) {
  if (!failure.happened.empty()) return failure.happened;
  std::string words = happenedWords(failure, row);
  // 0 waits for ever: a back end's own time-out then ended the wait.
  if (failure.error == BUS_E_TIMEOUT && failure.timeoutSeconds > 0)
    words += " within " + secondsText(failure.timeoutSeconds);
  return words;
}

// Every failure completes with an adapter error number that has its row.
const Report& rowOf(int error) {
  const Report* row = findReport(ReportKind::HPIB, error);
  return row != nullptr ? *row : *findReport(ReportKind::HPIB, BUS_E_UNKNOWN);
}

}  // namespace

std::string busFailureWords(const BusFailure& failure) {
  const Report& row = rowOf(failure.error);
  std::string line = happened(failure, row);
  line += " while waiting for " + failure.waitedFor;
  if (!failure.where.empty()) line += " (" + failure.where + ")";
  if (!failure.detail.empty()) line += ": " + failure.detail;
  line += "; ";
  // The back end's own account of what happened is not a stop.
  const bool stopped = failure.happened.empty() && (stoppedSending(failure) || tooSlow(failure));
  if (failure.noListener && !row.absentMend.empty())
    line += row.absentMend;
  else
    line += stopped ? row.stoppedMend : row.mend;
  const bool traceHelps = failure.error != BUS_E_TIMEOUT && failure.error != BUS_E_NOT_CONTROLLER;
  if (traceHelps && !failure.traceWords.empty()) line += "; " + failure.traceWords;
  return line;
}
