// parseSimOptions: the options of QVX_INTERFACE=sim:KEY=VALUE,...
#include <functional>

#include "backends/sim/simulated_bus.h"
#include "runtime/decimal_number.h"

namespace {

constexpr TextView OPTION_LIST =
    "image=N, format=TEXT, stall=N, rate=B, fault=absent|not-controller|no-instrument, "
    "trace=PATH";

struct Option {
  TextView key;
  TextView expected;  // what a good value looks like, for the problem line
  std::function<bool(TextView, SimOptions&)> apply;
};

const Option OPTIONS[] = {
    {"image", "a whole number of bytes, 1 or more",
     [](TextView value, SimOptions& options) {
       const auto size = parseWholeNumber(value);
       if (!size || *size == 0) return false;
       options.imageSize = *size;
       return true;
     }},
    {"format", "any text without a comma",
     [](TextView value, SimOptions& options) {
       options.format = value;
       return true;
     }},
    {"stall", "a whole number of bytes",
     [](TextView value, SimOptions& options) {
       const auto after = parseWholeNumber(value);
       if (!after) return false;
       options.stallAfter = *after;
       return true;
     }},
    {"rate", "a number of bytes a second, more than 0",
     [](TextView value, SimOptions& options) {
       const auto rate = parseUnsignedDecimal(value);
       if (!rate || *rate <= 0) return false;
       options.rate = *rate;
       return true;
     }},
    {"fault", "absent, not-controller or no-instrument",
     [](TextView value, SimOptions& options) {
       bool* fault = value == "absent"           ? &options.absent
                     : value == "not-controller" ? &options.notController
                     : value == "no-instrument"  ? &options.noInstrument
                                                 : nullptr;
       if (fault != nullptr) *fault = true;
       return fault != nullptr;
     }},
    {"trace", "the path of a file to append to",
     [](TextView value, SimOptions& options) {
       options.tracePath = value;
       return !value.empty();
     }},
};

bool applyOption(TextView item, SimOptions& options, std::string& problem) {
  const size_t equals = item.find('=');
  const TextView key = item.substr(0, equals);
  for (const Option& option : OPTIONS) {
    if (option.key != key) continue;
    if (equals != TextView::npos && option.apply(item.substr(equals + 1), options)) return true;
    problem = "sim option \"" + Text(item) + "\" needs " + Text(key) + "=VALUE with VALUE " +
              Text(option.expected);
    return false;
  }
  problem = "unknown sim option \"" + Text(item) + "\"; the options are " + Text(OPTION_LIST);
  return false;
}

}  // namespace

std::optional<SimOptions> parseSimOptions(TextView text, std::string& problem) {
  SimOptions options;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const TextView item = text.substr(0, comma);
    if (!item.empty() && !applyOption(item, options, problem)) return std::nullopt;
    text = comma == TextView::npos ? TextView{} : text.substr(comma + 1);
  }
  return options;
}
