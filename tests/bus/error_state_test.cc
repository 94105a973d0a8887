#include "bus/error_state.h"

#include <gtest/gtest.h>

namespace {

struct Registered : ::testing::Test {
  BusErrorState state;
  void SetUp() override {
    busRegisterErrorState(state.busErrorCode, state.busErrorText, state.busErrorSource,
                          state.busLastError);
  }
};

TEST_F(Registered, FailureFillsAllFourFieldsAtTheirLengths) {
  busComplete(BUS_E_SELECT);
  EXPECT_EQ(state.busErrorCode, 100002.0f);
  EXPECT_EQ(state.busLastError, 100002.0f);
  EXPECT_EQ(state.busErrorText, "HPIB: Invalid select code or device address." + Text(20, ' '));
  EXPECT_EQ(state.busErrorSource, "HP-IB" + Text(11, ' '));
}

TEST_F(Registered, SuccessAfterFailureClearsAllButTheLastError) {
  busComplete(BUS_E_TIMEOUT);
  busComplete(BUS_OK);
  EXPECT_EQ(state.busErrorCode, 0.0f);
  EXPECT_EQ(state.busLastError, 100004.0f);
  EXPECT_EQ(state.busErrorText, Text(64, ' '));
  EXPECT_EQ(state.busErrorSource, Text(16, ' '));
}

TEST_F(Registered, SuccessWithABlankFirstCharacterChangesNothing) {
  // Only the first character is looked at, so a code set by hand survives.
  state.busErrorCode = 7;
  busComplete(BUS_OK);
  EXPECT_EQ(state.busErrorCode, 7.0f);
}

TEST_F(Registered, EveryTextFitsItsFortyFourColumns) {
  for (int k = 1; k <= 8; ++k) {
    busComplete(k);
    EXPECT_EQ(state.busErrorText.size(), 64u);
    EXPECT_EQ(state.busErrorText.substr(44), Text(20, ' '));
  }
}

}  // namespace
