#include "console/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// A positive number as D x 10^e, D an integer of 1 to SINGLE_DIGITS digits
// without trailing zero.
struct Decimal {
  Text digits;   // D
  int exponent;  // e
};

Decimal roundedDecimal(double magnitude) {
  char written[32];
  // "d.ddddddddddddddde+XX": 16 significant digits.
  std::snprintf(written, sizeof written, "%.15e", magnitude);
  Text digits = Text(1, written[0]) + Text(written + 2, 15);
  int pointAfter = std::atoi(written + 18) + 1;  // digits before the point
  const bool roundUp = digits[SINGLE_DIGITS] >= '5';
  digits.resize(SINGLE_DIGITS);
  if (roundUp) {
    int place = SINGLE_DIGITS - 1;
    while (place >= 0 && digits[place] == '9') digits[place--] = '0';
    if (place >= 0) {
      ++digits[place];
    } else {
      digits.insert(digits.begin(), '1');
      digits.pop_back();
      ++pointAfter;
    }
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int n = static_cast<int>(digits.size());
  return {digits, pointAfter - n};
}

Text fixedForm(const Decimal& d) {
  const int n = static_cast<int>(d.digits.size());
  const int k = n + d.exponent;  // digits before the point
  if (k >= n) return d.digits + Text(d.exponent, '0');
  if (k > 0) return d.digits.substr(0, k) + "." + d.digits.substr(k);
  return "." + Text(-k, '0') + d.digits;
}

Text exponentForm(const Decimal& d) {
  const int n = static_cast<int>(d.digits.size());
  Text text = d.digits.substr(0, 1);
  if (n > 1) text += "." + d.digits.substr(1);
  const int power = n + d.exponent - 1;
  char exponent[16];
  std::snprintf(exponent, sizeof exponent, "E%c%02d", power < 0 ? '-' : '+', std::abs(power));
  return text + exponent;
}

Text singleDigits(double magnitude) {
  if (magnitude == 0) return "0";
  if (std::isinf(magnitude)) return "INF";
  if (std::isnan(magnitude)) return "NAN";
  const Decimal d = roundedDecimal(magnitude);
  const int n = static_cast<int>(d.digits.size());
  const bool fixed = std::abs(d.exponent) <= SINGLE_DIGITS && n + d.exponent <= SINGLE_DIGITS;
  return fixed ? fixedForm(d) : exponentForm(d);
}

}  // namespace

Text integerText(int32_t value) {
  char digits[16];
  const int64_t magnitude = std::abs(static_cast<int64_t>(value));
  const auto end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
  return Text(1, value < 0 ? '-' : ' ') + Text(digits, end);
}

Text singleText(float value) {
  const bool negative = std::signbit(value) && value != 0 && !std::isnan(value);
  return Text(1, negative ? '-' : ' ') + singleDigits(std::fabs(static_cast<double>(value)));
}
