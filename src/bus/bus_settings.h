// The environment's choice of what sits at select code 7.
//   QVX_INTERFACE  gpib:N, vxi11://HOST[:PORT][/NAME], usbtmc:/dev/usbtmcN, sim or
//                  sim:KEY=VALUE,...; gpib:0 when unset or empty
//   QVX_TIMEOUT    seconds, decimals allowed, that a bus wait may last;
//                  0 waits for ever; 30 when unset or empty
//   QVX_TRACE      a host path that the wire trace is appended to
#pragma once

#include <optional>
#include <string>

#include "runtime/text.h"

constexpr TextView DEFAULT_BUS_INTERFACE = "gpib:0";
constexpr double DEFAULT_BUS_TIMEOUT_SECONDS = 30;
// A longer QVX_TIMEOUT waits this long (some 31 years): the back ends' clocks
// count nanoseconds in 64 bits, and a deadline past their end would wrap
// into one that has already passed.
constexpr double LONGEST_BUS_TIMEOUT_SECONDS = 1e9;

struct BusSettings {
  Text interface;
  bool interfaceSet = false;  // false: QVX_INTERFACE unset or empty, the default taken
  bool interfaceEmpty = false;  // QVX_INTERFACE set, but to nothing
  double timeoutSeconds = DEFAULT_BUS_TIMEOUT_SECONDS;
  Text tracePath;  // QVX_TRACE: where the wire trace goes; empty for none
};

// The settings as the environment gives them now, or nullopt and a
// one-line problem that says which setting is wrong and how to mend it.
std::optional<BusSettings> readBusSettings(std::string& problem);

// How the problem line of an interface that cannot be used names it:
// "QVX_INTERFACE=gpib:1", as the operator wrote it; when QVX_INTERFACE was
// not set, it says so and names the default that was tried, not a setting
// the operator never made.
Text interfaceNamed(const BusSettings& settings);
// Why the default was taken: "QVX_INTERFACE is not set", or "... is set
// but empty".
TextView defaultTakenWords(const BusSettings& settings);
