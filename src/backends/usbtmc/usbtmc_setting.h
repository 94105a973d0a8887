// The usbtmc forms of QVX_INTERFACE: usbtmc:/dev/usbtmcN, a device node;
// and usbtmc:VID::PID::SERIAL[::IFACE], the form a VISA USB name is given to
// the back end in, VID and PID in hexadecimal ("0x0957" or "0957"), IFACE
// in decimal: the device that sysfs shows with those ids.
#pragma once

#include <optional>
#include <string>

#include "runtime/text.h"

constexpr TextView USBTMC_SCHEME = "usbtmc:";

struct UsbtmcSetting {
  std::string node;  // the device node; empty when the ids name the device
  unsigned vendor = 0;
  unsigned product = 0;
  std::string serial;
  std::optional<unsigned> interface;
};

// Parses a whole setting, scheme included. Gives nullopt and a one-line
// problem, with the form to use, for anything else; the back-end table
// names the setting before it.
std::optional<UsbtmcSetting> parseUsbtmcSetting(TextView setting, std::string& problem);
