/*
 * Turns the command line's comma-separated option list into a UsbOptions. splitUsbOptions() parts
 * the usb-* items from the simulator's; parseUsbOptions() hands each item to applyOption(), which
 * finds its key in the OPTIONS table and lets that entry check and store the value. The first bad
 * item fixes the problem line, and the whole result is dropped.
 */
#include "server/usb_options.h"

#include <cstdlib>
#include <functional>

#include "runtime/outside_text.h"

namespace {

constexpr TextView PREFIX = "usb-";
constexpr TextView OPTION_LIST =
    "usb-vendor=N, usb-product=N, usb-serial=TEXT, usb-tag=+N, usb-hold, usb-no-zlp, "
    "usb-short=N";

// A USB string descriptor holds at most 126 characters (its bLength is a
// byte), and configfs refuses a longer string.
constexpr size_t MOST_STRING_CHARACTERS = 126;

// A whole number from 0 to most, decimal or 0x hexadecimal.
std::optional<unsigned long> parseNumber(TextView text, unsigned long most) {
  const std::string digits(text);
  // strtoul would take a sign and wrap "-1" round to a huge number, so signs are refused here.
  if (digits.empty() || digits[0] == '-' || digits[0] == '+' || digits[0] == ' ') return std::nullopt;
  char* end = nullptr;
  const unsigned long value = std::strtoul(digits.c_str(), &end, 0);
  // Text left over, as in "12ab", is refused. A number too large for strtoul comes back as
  // ULONG_MAX, above each limit passed here, and so is refused too.
  if (*end != '\0' || value > most) return std::nullopt;
  return value;
}

struct Option {
  TextView key;
  bool takesValue;
  TextView expected;
  std::function<bool(TextView, UsbOptions&)> apply;
};

bool setId(TextView value, uint16_t& id) {
  const auto number = parseNumber(value, 0xFFFF);
  if (number) id = static_cast<uint16_t>(*number);
  return number.has_value();
}

const Option OPTIONS[] = {
    {"usb-vendor", true, "a number from 0 to 0xFFFF",
     [](TextView value, UsbOptions& o) { return setId(value, o.vendor); }},
    {"usb-product", true, "a number from 0 to 0xFFFF",
     [](TextView value, UsbOptions& o) { return setId(value, o.product); }},
    {"usb-serial", true, "printable ASCII text of at most 126 characters",
     [](TextView value, UsbOptions& o) {
       for (const char c : value)
         if (c < 0x20 || c > 0x7E) return false;
       o.serial = value;
       return !value.empty() && value.size() <= MOST_STRING_CHARACTERS;
     }},
    {"usb-tag", true, "+N with N from 1 to 254",
     [](TextView value, UsbOptions& o) {
       // The plus is part of the syntax: "+3" gives 3, while "3" and "++3" are refused, since
       // parseNumber() takes no sign.
       if (value.empty() || value[0] != '+') return false;
       const auto offset = parseNumber(value.substr(1), 254);
       if (!offset || *offset == 0) return false;
       o.tagOffset = static_cast<unsigned>(*offset);
       return true;
     }},
    {"usb-hold", false, "", [](TextView, UsbOptions& o) { return o.hold = true; }},
    {"usb-no-zlp", false, "",
     [](TextView, UsbOptions& o) {
       // The assignment's own value would be false, which here means a bad value, so true is
       // returned apart.
       o.zlpAfterLast = false;
       return true;
     }},
    {"usb-short", true, "a number from 1 to 65536",
     [](TextView value, UsbOptions& o) {
       const auto most = parseNumber(value, 65536);
       if (most) o.replyAtMost = *most;
       return most.value_or(0) != 0;
     }},
};

bool applyOption(TextView item, UsbOptions& options, std::string& problem) {
  const size_t equals = item.find('=');
  // Without '=', equals is npos and the key is the whole item. Only the first '=' splits:
  // usb-serial=A=B has the value A=B.
  const TextView key = item.substr(0, equals);
  for (const Option& option : OPTIONS) {
    if (option.key != key) continue;
    const bool hasValue = equals != TextView::npos;
    // A value where none is taken fails like a missing one; "usb-hold=" counts as having a value.
    if (hasValue == option.takesValue &&
        option.apply(hasValue ? item.substr(equals + 1) : TextView{}, options))
      return true;
    problem = option.takesValue ? "usb option \"" + neutralised(item) + "\" needs " + Text(key) +
                                      "=VALUE with VALUE " + Text(option.expected)
                                : "usb option \"" + neutralised(item) + "\" takes no value";
    return false;
  }
  problem = "unknown usb option \"" + neutralised(item) + "\"; the options are " + Text(OPTION_LIST);
  return false;
}

// Calls each for every non-empty item of a comma-separated list.
void forEachItem(TextView list, const std::function<void(TextView)>& each) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    if (const TextView item = list.substr(0, comma); !item.empty()) each(item);
    list = comma == TextView::npos ? TextView{} : list.substr(comma + 1);
  }
}

}  // namespace

void splitUsbOptions(TextView list, std::string& sim, std::string& usb) {
  forEachItem(list, [&](TextView item) {
    // "a=1,usb-hold,b=2" gives sim "a=1,b=2" and usb "usb-hold".
    std::string& into = item.substr(0, PREFIX.size()) == PREFIX ? usb : sim;
    if (!into.empty()) into += ',';
    into += item;
  });
}

std::optional<UsbOptions> parseUsbOptions(TextView list, std::string& problem) {
  UsbOptions options;
  bool good = true;
  forEachItem(list, [&](TextView item) {
    // After a failure the other items are passed over, so problem keeps the first one. A repeated
    // key is applied again, and the last value wins.
    if (good) good = applyOption(item, options, problem);
  });
  if (!good) return std::nullopt;
  return options;
}
