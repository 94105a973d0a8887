// The words of a failed bus operation's hint: what happened, while waiting
// for what, where, and what to try.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "runtime/text.h"

struct BusFailure {
  int error = 0;           // BUS_E_*
  std::string waitedFor;   // what was waited for
  std::string where;       // "the instrument at primary address 1 through QVX_INTERFACE=..."
  double timeoutSeconds = 0;
  std::string detail;      // the back end's own words, or empty
  std::string traceWords;  // where the exchanges can be seen, or empty (the simulator)
  // For a wait for the image's bytes: how many came, those stored by the
  // failed input too.
  std::optional<size_t> imageBytes = std::nullopt;
  std::string happened;    // the back end's words for what happened, or empty
  // For a time-out of an input whose bytes were still coming: how many it
  // stored in its wait.
  std::optional<size_t> slowBytes = std::nullopt;
  // The back end said at once that nothing listened: no wait ran out.
  bool noListener = false;
};

// One line: "no answer within 2 s while waiting for the format answer
// (the instrument at ...): DETAIL; check that ...". A time-out after bytes
// of the image came says that the instrument stopped sending after them,
// or, while they were still coming, how few came within the time-out.
std::string busFailureWords(const BusFailure& failure);
