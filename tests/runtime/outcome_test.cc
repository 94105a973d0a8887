// Outcomes: the first words stay and later ones are added; a back end's
// number becomes its outcome, signalled apart from every failure.
#include <gtest/gtest.h>

#include "backends/backend.h"
#include "runtime/outcome.h"

namespace {

TEST(OutcomeWords, TheFirstWordsStayAndLaterOnesAreAdded) {
  Outcome outcome{Ended::BROKEN, 25, "the server closed the connection"};
  outcome.add("").add("while writing");
  EXPECT_EQ(outcome.words, "the server closed the connection: while writing");
  EXPECT_EQ(Outcome().add("first").words, "first");
}

TEST(BusOutcomes, ABackEndsNumberIsItsOutcome) {
  struct Case {
    int k;
    Ended ended;
    int error;  // the adapter error number it completes with
  };
  const Case cases[] = {
      {BUS_OK, Ended::DONE, 0},
      {BUS_E_TIMEOUT, Ended::TIMED_OUT, 4},
      {BUS_SIGNALLED, Ended::SIGNALLED, 1},
      {BUS_E_UNKNOWN, Ended::BROKEN, 1},
      {BUS_E_SELECT, Ended::REFUSED, 2},
      {BUS_E_RANGE, Ended::REFUSED, 3},
      {BUS_E_NOT_CONTROLLER, Ended::REFUSED, 5},
      {BUS_E_ADDRESSING, Ended::REFUSED, 8},
      {42, Ended::BROKEN, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.k);
    const BusOutcome outcome(c.k, "words");
    EXPECT_EQ(outcome.ended, c.ended);
    EXPECT_EQ(outcome.error(), c.error);
    EXPECT_EQ(outcome.words, "words");
  }
  // A signal is never taken for a time-out or a failure, nor the other way.
  EXPECT_EQ(BusOutcome(BUS_SIGNALLED), BUS_SIGNALLED);
  EXPECT_NE(BusOutcome(BUS_SIGNALLED), BUS_E_UNKNOWN);
  EXPECT_NE(BusOutcome(BUS_E_UNKNOWN), BUS_SIGNALLED);
  EXPECT_NE(BusOutcome(BUS_E_TIMEOUT), BUS_SIGNALLED);
}

}  // namespace
