// Faults of the simulated bus and settings that cannot be used.
#include <algorithm>

#include "bus_fixture.h"

namespace {

class BusFaults : public BusTest {};

struct FaultCase {
  const char* options;
  const char* failingStep;
  int expected;
};

TEST_F(BusFaults, EachFaultGivesItsCodeAtItsStep) {
  const FaultCase cases[] = {
      {"image=10", "", BUS_OK},
      {"fault=absent", "reset", BUS_E_SELECT},
      {"fault=not-controller", "reset", BUS_E_NOT_CONTROLLER},
      {"fault=no-instrument", "clear", BUS_E_TIMEOUT},
      {"image=5000,stall=2500", "chunks", BUS_E_TIMEOUT},
      {"rate=2", "clear", BUS_E_TIMEOUT},  // slower than a byte per time-out
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.options);
    useSim(c.options, "0.05");
    EXPECT_EQ(transfer().failedAt, c.failingStep);
    EXPECT_EQ(code(), busCode(c.expected));
  }
}

TEST_F(BusFaults, AStalledImageKeepsTheBytesItSent) {
  useSim("image=100,stall=10");
  setUp();
  send("hardcopy start");
  const auto input = enter(2000, 2001);
  EXPECT_EQ(code(), busCode(BUS_E_TIMEOUT));
  EXPECT_EQ(input.bytes.size(), 10u);
  EXPECT_EQ(traceLines().back(), "IN 09");
}

// Each operation returns its own words: a failure's, none when it succeeds.
TEST_F(BusFaults, EachOperationReturnsItsOwnWords) {
  useSim("image=100,stall=10", "0.05");
  setUp();
  send("hardcopy start");
  const std::string timedOut = enter(2000, 2001).words;
  EXPECT_NE(timedOut.find("the instrument's answer"), std::string::npos) << timedOut;
  const std::string noInterface = busSetMatch(8, "\n", 1);
  EXPECT_EQ(code(), busCode(BUS_E_SELECT));
  EXPECT_NE(noInterface.find("bus address 8, where there is no interface"), std::string::npos)
      << noInterface;
  EXPECT_EQ(busSetEoi(7, 1), "");
  EXPECT_EQ(code(), 0.0f);
}

TEST_F(BusFaults, FirstUseGivesTheErrorsOfAReset) {
  const FaultCase cases[] = {
      {"fault=absent", "", BUS_E_SELECT},
      {"fault=not-controller", "", BUS_E_NOT_CONTROLLER},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.options);
    useSim(c.options);
    int16_t reason = 9;
    busTerminationReason(7, reason);
    EXPECT_EQ(code(), busCode(c.expected));
    EXPECT_EQ(reason, 0);
    busSetEoi(7, 1);
    EXPECT_EQ(code(), busCode(c.expected));
  }
}

struct UnusableCase {
  const char* interface;  // nullptr: unset
  const char* timeout;
  const char* named;      // the setting the line must name
};

TEST_F(BusFaults, AnUnusableSettingGivesSelectAndItsOneLineOfWords) {
  const std::string missingTrace = "sim:trace=" + dir + "/no/such/dir/trace";
  const UnusableCase cases[] = {
      {"bogus", nullptr, "QVX_INTERFACE"},
      {"simulated", nullptr, "QVX_INTERFACE"},
      {"gpib:0", nullptr, "QVX_INTERFACE"},
      {nullptr, nullptr, "QVX_INTERFACE"},  // the default, gpib:0
      {"vxi11://127.0.0.1:1", nullptr, "QVX_INTERFACE"},
      {"sim:image=0", nullptr, "image=0"},
      {"sim:fault=burnt", nullptr, "fault=burnt"},
      {"sim:colour=red", nullptr, "colour=red"},
      {"sim:image=5,\nstall=1", nullptr, "QVX_INTERFACE"},
      {missingTrace.c_str(), nullptr, "trace"},
      {"sim", "abc", "QVX_TIMEOUT"},
      {"sim", "-1", "QVX_TIMEOUT"},
      {"sim", "1e3", "QVX_TIMEOUT"},
      {"sim", " 5", "QVX_TIMEOUT"},
  };
  for (const UnusableCase& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.interface ? c.interface : "(unset)") << " / "
                                    << (c.timeout ? c.timeout : "(unset)"));
    useSetting(c.interface, c.timeout);
    // The adapter writes nothing itself: its words go up for the report.
    std::string first;
    EXPECT_EQ(capturedStderr([&] { first = busReset(7); }), "");
    EXPECT_EQ(code(), busCode(BUS_E_SELECT));
    EXPECT_NE(first.find(c.named), std::string::npos) << first;
    std::string again;
    const std::string later = capturedStderr([&] {
      busClear(7);
      again = busReset(7);
    });
    EXPECT_EQ(code(), busCode(BUS_E_SELECT));
    EXPECT_EQ(later, "");
    EXPECT_EQ(again, first);
  }
}

TEST_F(BusFaults, AGoodSettingWritesNothingOnStandardError) {
  useSim("image=10", "2.5");
  EXPECT_EQ(capturedStderr([this] { setUp(); }), "");
}

TEST_F(BusFaults, OperationsAtOtherSelectCodesDoNotOpenTheInterface) {
  useSetting("bogus", nullptr);
  EXPECT_EQ(capturedStderr([] { busReset(8); }), "");
  EXPECT_EQ(code(), busCode(BUS_E_SELECT));
}

}  // namespace
