#include "backends/usbtmc/usbtmc_setting.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

namespace {

// A number written in full: "0x0957" (hexadecimal) or "2" (decimal).
std::optional<unsigned> wholeNumber(TextView text, int base) {
  if (text.empty() || text.size() > 12) return std::nullopt;
  const std::string digits(text);
  char* end = nullptr;
  const unsigned long value = std::strtoul(digits.c_str(), &end, base);
  if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(digits.back())) ||
      value > 0xFFFFFFFFul)
    return std::nullopt;
  return static_cast<unsigned>(value);
}

std::vector<TextView> fieldsOf(TextView ids) {
  std::vector<TextView> fields;
  for (size_t at = 0;;) {
    const size_t next = ids.find("::", at);
    fields.push_back(ids.substr(at, next == TextView::npos ? TextView::npos : next - at));
    if (next == TextView::npos) break;
    at = next + 2;
  }
  return fields;
}

// "VID::PID::SERIAL[::IFACE]".
std::optional<UsbtmcSetting> parseIds(TextView ids, std::string& problem) {
  const std::vector<TextView> fields = fieldsOf(ids);
  const auto vendor = fields.size() >= 3 ? wholeNumber(fields[0], 16) : std::nullopt;
  const auto product = fields.size() >= 3 ? wholeNumber(fields[1], 16) : std::nullopt;
  std::optional<unsigned> interface;
  if (fields.size() == 4) interface = wholeNumber(fields[3], 10);
  if (!vendor || !product || fields.size() > 4 || fields[2].empty() ||
      (fields.size() == 4 && !interface)) {
    problem = "no device named; set QVX_INTERFACE=usbtmc:/dev/usbtmcN or "
              "USB0::VID::PID::SERIAL::INSTR";
    return std::nullopt;
  }
  UsbtmcSetting parsed;
  parsed.vendor = *vendor;
  parsed.product = *product;
  parsed.serial = std::string(fields[2]);
  parsed.interface = interface;
  return parsed;
}

}  // namespace

std::optional<UsbtmcSetting> parseUsbtmcSetting(TextView setting, std::string& problem) {
  const TextView rest = setting.substr(std::min(setting.size(), USBTMC_SCHEME.size()));
  if (setting.substr(0, USBTMC_SCHEME.size()) != USBTMC_SCHEME || rest.empty()) {
    problem = "no device node named; set QVX_INTERFACE=usbtmc:/dev/usbtmcN";
    return std::nullopt;
  }
  if (rest.front() != '/') return parseIds(rest, problem);
  UsbtmcSetting parsed;
  parsed.node = std::string(rest);
  return parsed;
}
