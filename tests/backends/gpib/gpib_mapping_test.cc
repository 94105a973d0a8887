#include "backends/gpib/gpib_mapping.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "backends/gpib/gpib_library.h"
#include "bus/error_state.h"

namespace {

constexpr int CMPL = 0x100;
constexpr int ERR = GPIB_STATUS_ERR;
constexpr int TIMO = GPIB_STATUS_TIMO;
constexpr int END = GPIB_STATUS_END;

struct OutcomeCase {
  int status;
  int error;
  int count;
  int expected;
};

TEST(GpibOutcome, MapsTheLibrarysStatusAndErrorOntoTheAdaptersNumbers) {
  const OutcomeCase cases[] = {
      {CMPL, GPIB_EARG, 0, BUS_OK},  // a stale error number without ERR is no failure
      {CMPL | END, GPIB_EABO, 0, BUS_OK},
      {ERR | TIMO, GPIB_EABO, 0, BUS_E_TIMEOUT},
      {ERR | TIMO, GPIB_EDVR, EINTR, BUS_E_TIMEOUT},
      {ERR, GPIB_EABO, 0, BUS_E_UNKNOWN},  // aborted by a device clear, not by time
      {ERR, GPIB_ECIC, 0, BUS_E_NOT_CONTROLLER},
      {ERR, GPIB_ESAC, 0, BUS_E_NOT_CONTROLLER},
      {ERR, GPIB_ENOL, 0, BUS_E_TIMEOUT},  // nobody takes part: the instrument is off
      {ERR, GPIB_EADR, 0, BUS_E_ADDRESSING},
      {ERR, GPIB_EARG, 0, BUS_E_RANGE},
      {ERR, GPIB_ENEB, 0, BUS_E_SELECT},
      {ERR, GPIB_EDVR, ENOENT, BUS_E_SELECT},
      {ERR, GPIB_EDVR, ENODEV, BUS_E_SELECT},
      {ERR, GPIB_EDVR, ENXIO, BUS_E_SELECT},
      {ERR, GPIB_EDVR, EACCES, BUS_E_SELECT},
      {ERR, GPIB_EDVR, EIO, BUS_E_UNKNOWN},
      {ERR, GPIB_EDVR, EINTR, BUS_E_UNKNOWN},
      {ERR, GPIB_EDMA, 0, BUS_E_UNKNOWN},
      {ERR, GPIB_EOIP, 0, BUS_E_UNKNOWN},
      {ERR, GPIB_ECAP, 0, BUS_E_UNKNOWN},
      {ERR, GPIB_EFSO, ENOENT, BUS_E_UNKNOWN},
      {ERR, GPIB_EBUS, 0, BUS_E_UNKNOWN},
      {ERR, GPIB_ESTB, 0, BUS_E_UNKNOWN},
      {ERR, GPIB_ESRQ, 0, BUS_E_UNKNOWN},
      {ERR, GPIB_ETAB, 0, BUS_E_UNKNOWN},
      {ERR, 99, 0, BUS_E_UNKNOWN},
      {ERR, -1, 0, BUS_E_UNKNOWN},
  };
  for (const OutcomeCase& c : cases)
    EXPECT_EQ(gpibOutcome(c.status, c.error, c.count), c.expected)
        << "status " << std::hex << c.status << std::dec << " error " << c.error << " count "
        << c.count;
}

struct StepCase {
  double seconds;
  int step;
};

TEST(GpibStepWithin, GivesTheLongestStepThatFitsAndAtLeastTheShortest) {
  const StepCase cases[] = {
      {0, 1},  {-1, 1}, {5e-6, 1},  {10e-6, 1}, {29e-6, 1}, {30e-6, 2},
      {0.05, 8}, {0.1, 9}, {0.2999, 9}, {1, 11},  {5, 12},  {1e6, 17},
  };
  for (const StepCase& c : cases) EXPECT_EQ(gpibStepWithin(c.seconds), c.step) << c.seconds;
  for (int step = 1; step <= GPIB_TIMEOUT_STEPS; ++step)
    EXPECT_EQ(gpibStepWithin(gpibTimeoutSeconds(step)), step) << step;
}

TEST(GpibErrorWords, NameTheNumberBesideIt) {
  EXPECT_EQ(gpibErrorWords(GPIB_EARG), "iberr 4, invalid argument");
  EXPECT_EQ(gpibErrorWords(GPIB_ENEB), "iberr 7, no such board");
  EXPECT_EQ(gpibErrorWords(GPIB_EDVR), "iberr 0, system call failed");
  EXPECT_EQ(gpibErrorWords(99), "iberr 99, unknown error");
}

struct TerminationCase {
  const char* what;
  EnterRules rules;
  bool end;
  size_t stored;
  size_t count;
  unsigned char last;
  int expected;
};

TEST(GpibTermination, GivesEveryConditionThatHeldAtTheLastByte) {
  const EnterRules eoiOnly{true, false, '\n'};
  const EnterRules eoiAndMatch{true, true, '\n'};
  const EnterRules neither{false, false, '\n'};
  const TerminationCase cases[] = {
      {"EOI before the count", eoiOnly, true, 4, 80, '\n', 4},
      {"count alone", eoiOnly, false, 2000, 2000, 'x', 1},
      {"EOI on the byte that fills the count", eoiOnly, true, 2000, 2000, 'x', 5},
      {"line feed with matching off", eoiOnly, false, 5, 80, '\n', 0},
      {"match byte", eoiAndMatch, true, 4, 80, '\n', 2},
      {"match byte filling the count", eoiAndMatch, true, 80, 80, '\n', 3},
      {"EOI on another byte with matching on", eoiAndMatch, true, 4, 80, 'x', 4},
      {"only the low 7 bits equal the match byte", eoiAndMatch, true, 4, 80, 0x8A, 4},
      {"EOI ignored", neither, true, 3, 80, 'x', 0},
      {"EOI ignored, count reached", neither, true, 80, 80, 'x', 1},
      {"END with nothing stored", eoiOnly, true, 0, 80, 0, 0},
  };
  for (const TerminationCase& c : cases)
    EXPECT_EQ(gpibTermination(c.end, c.stored, c.count, c.rules, c.last), c.expected) << c.what;
}

}  // namespace
