#include "console/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct SingleCase {
  float value;
  const char* text;
};

const SingleCase SINGLE_CASES[] = {
    {0.0f, " 0"},
    {-0.0f, " 0"},
    {255.0f, " 255"},
    {100001.0f, " 100001"},
    {100004.0f, " 100004"},
    {0.5f, " .5"},
    {-1.5f, "-1.5"},
    {1234567.0f, " 1234567"},
    {9999999.0f, " 9999999"},
    {9999999.5f, " 1E+07"},  // single precision holds it as ten million
    {1e7f, " 1E+07"},
    {12345678.0f, " 1.234568E+07"},  // the eighth digit rounds up
    {16777216.0f, " 1.677722E+07"},
    {9.9999996e24f, " 1E+25"},  // 9.999999562...E+24: a carry adds a digit in front
    {1e-7f, " .0000001"},  // the last exponent that stays fixed
    {1e-8f, " 1E-08"},
    {1.5e-5f, " .000015"},
    {0.3f, " .3"},  // 0.30000001192...: sixteen digits, then seven
    {2.0f / 3.0f, " .6666667"},
    {123.456f, " 123.456"},
    {-100.25f, "-100.25"},
    {std::numeric_limits<float>::max(), " 3.402823E+38"},
    {std::numeric_limits<float>::denorm_min(), " 1.401298E-45"},
};

TEST(SingleText, SevenSignificantDigitsInFixedOrExponentForm) {
  for (const SingleCase& c : SINGLE_CASES) EXPECT_EQ(singleText(c.value), c.text) << c.value;
}

TEST(SingleText, DoesNotFailOnValuesWithoutDigits) {
  EXPECT_EQ(singleText(std::numeric_limits<float>::infinity()), " INF");
  EXPECT_EQ(singleText(-std::numeric_limits<float>::infinity()), "-INF");
  EXPECT_EQ(singleText(std::nanf("")), " NAN");
}

struct IntegerCase {
  int32_t value;
  const char* text;
};

const IntegerCase INTEGER_CASES[] = {
    {0, " 0"},        {53, " 53"},
    {-1, "-1"},       {-32768, "-32768"},
    {2147483647, " 2147483647"},
    {std::numeric_limits<int32_t>::min(), "-2147483648"},
};

TEST(IntegerText, SignPositionThenDigits) {
  for (const IntegerCase& c : INTEGER_CASES) EXPECT_EQ(integerText(c.value), c.text) << c.value;
}

}  // namespace
