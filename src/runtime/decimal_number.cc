#include "runtime/decimal_number.h"

#include <charconv>

std::optional<double> parseUnsignedDecimal(TextView text) {
  const size_t point = text.find('.');
  const TextView whole = text.substr(0, point);
  const TextView fraction = point == TextView::npos ? TextView{} : text.substr(point + 1);
  const auto digitsOnly = [](TextView part) {
    return part.find_first_not_of("0123456789") == TextView::npos;
  };
  if (whole.empty() && fraction.empty()) return {};
  if (!digitsOnly(whole) || !digitsOnly(fraction)) return {};
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value,
                                            std::chars_format::fixed);
  if (error != std::errc() || end != text.data() + text.size()) return {};
  return value;
}

std::optional<uint64_t> parseWholeNumber(TextView text) {
  if (text.empty() || text.find_first_not_of("0123456789") != TextView::npos) return {};
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return {};
  return value;
}
