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

std::string stoppedWords(const BusFailure& failure, const Report& row) {
  std::string words(row.stoppedHappened);
  constexpr std::string_view BYTES = "{bytes}";
  return words.replace(words.find(BYTES), BYTES.size(), std::to_string(*failure.imageBytes));
}

std::string happened(const BusFailure& failure, const Report& row) {
  if (!failure.happened.empty()) return failure.happened;
  std::string words = stoppedSending(failure) ? stoppedWords(failure, row) : std::string(row.happened);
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
  line += stoppedSending(failure) ? row.stoppedMend : row.mend;
  const bool traceHelps = failure.error != BUS_E_TIMEOUT && failure.error != BUS_E_NOT_CONTROLLER;
  if (traceHelps && !failure.traceWords.empty()) line += "; " + failure.traceWords;
  return line;
}
