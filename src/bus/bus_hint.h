// The words of a failed bus operation's hint: what happened, while waiting
// for what, where, and what to try.
#pragma once

#include <string>

#include "runtime/text.h"

// What the next bus operation waits for, in the operator's words ("the
// format answer"). It holds for that one operation; one without it is
// described by its own words.
void busDescribeWait(TextView what);
// The description left for the operation that starts now, or empty.
std::string takeWaitDescription();

struct BusFailure {
  int error = 0;           // BUS_E_*
  std::string waitedFor;   // what was waited for
  std::string where;       // "the instrument at primary address 1 through QVX_INTERFACE=..."
  double timeoutSeconds = 0;
  std::string detail;      // the back end's own words, or empty
  std::string traceWords;  // where the exchanges can be seen, or empty (the simulator)
  std::string happened;    // the back end's words for what happened, or empty
};

// One line: "no answer within 2 s while waiting for the format answer
// (the instrument at ...): DETAIL; check that ...".
std::string busFailureWords(const BusFailure& failure);
