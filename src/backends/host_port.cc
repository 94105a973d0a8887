#include "backends/host_port.h"

#include <algorithm>

#include "runtime/decimal_number.h"

bool isPlainName(TextView text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 127; });
}

std::optional<uint16_t> parsePort(TextView text) {
  const auto value = parseWholeNumber(text);
  if (!value || *value < 1 || *value > 65535) return std::nullopt;
  return static_cast<uint16_t>(*value);
}

bool splitHostPort(TextView authority, TextView& host, TextView& port) {
  port = {};
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == TextView::npos) return false;
    host = authority.substr(1, close - 1);
    TextView rest = authority.substr(close + 1);
    if (rest.empty()) return true;
    if (rest.front() != ':') return false;
    port = rest.substr(1);
    return !port.empty();
  }
  const size_t colon = authority.find(':');
  host = authority.substr(0, colon);
  if (colon == TextView::npos) return true;
  port = authority.substr(colon + 1);
  return !port.empty();
}
