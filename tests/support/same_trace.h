// Bus traces run to thousands of lines: two that differ are shown by the
// first line where they part, not printed whole.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "runtime/text.h"

// EXPECT_TRUE(sameTrace(actual, expected));
inline ::testing::AssertionResult sameTrace(TextView actual, TextView expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::istringstream a{std::string(actual)}, e{std::string(expected)};
  std::string lineA, lineE;
  for (int number = 1;; ++number) {
    const bool moreA = static_cast<bool>(std::getline(a, lineA));
    const bool moreE = static_cast<bool>(std::getline(e, lineE));
    if (moreA && moreE && lineA == lineE) continue;
    // Equal lines throughout: the texts differ in their last line feed alone.
    if (!moreA && !moreE) return ::testing::AssertionFailure() << "traces differ in the last line feed";
    return ::testing::AssertionFailure()
           << "traces differ at line " << number << ": \"" << (moreA ? lineA : "(end)")
           << "\" where \"" << (moreE ? lineE : "(end)") << "\" was expected";
  }
}
