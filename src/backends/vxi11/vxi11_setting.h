// The VXI-11 form of QVX_INTERFACE: vxi11://HOST[:PORT][/NAME].
//
// HOST is a name or an address (an IPv6 address in brackets). PORT, when
// given, is the core channel's TCP port and the host's portmapper is not
// asked. NAME is the link to open: "gpib" and digits name the interface of a
// LAN/GPIB gateway (the default, gpib0), whose devices are the links
// "NAME,PRIMARY[,SECONDARY]"; any other name is a LAN instrument that speaks
// VXI-11 itself (inst0, ...).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "backends/backend.h"
#include "runtime/text.h"

constexpr TextView VXI11_SCHEME = "vxi11://";

struct Vxi11Setting {
  std::string host;
  std::optional<uint16_t> port;
  std::string name = "gpib0";

  bool gateway() const;
  // An IEEE 488 bus behind the link: a gateway's interface (gpib0) or a
  // device link on it (gpib0,5).
  bool busBehind() const;
  // The gateway's link name for a device on its interface.
  std::string deviceLinkName(DeviceAddress device) const;
};

// Parses a whole setting, scheme included. Gives nullopt and a one-line
// problem, with the form to use, for anything else.
std::optional<Vxi11Setting> parseVxi11Setting(TextView setting, std::string& problem);
