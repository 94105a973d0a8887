// The HiSLIP form of QVX_INTERFACE: hislip://HOST[:PORT][/NAME].
//
// HOST is a name or an address (an IPv6 address in brackets); PORT the
// server's TCP port, 4880 unless given; NAME the sub-address that the
// session is opened with, hislip0 unless given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/text.h"

constexpr TextView HISLIP_SCHEME = "hislip://";

struct HislipSetting {
  std::string host;
  uint16_t port = 4880;
  std::string name = "hislip0";
};

// Parses a whole setting, scheme included. Gives nullopt and a one-line
// problem, with the form to use, for anything else.
std::optional<HislipSetting> parseHislipSetting(TextView setting, std::string& problem);
