// The stand-in's settings, from QVX_USBTMC_STANDIN: the simulated bus's
// KEY=VALUE options and its own, comma-separated. node=PATH (the node it
// answers, default /dev/usbtmc-standin), short=N (a reply carries at most N
// bytes, its message going on), unplug=N (the device goes away when asked
// for a reply after N replies), caps=N (the USB488 capabilities GET_CAPS
// gives, default 6: REN control and 488.2), api=N (the driver's API
// version, default 3), access=denied (opening fails with EACCES).
// Devices as found in the field: tag=+N (a reply's bTag is the request's
// plus N, its bTagInverse consistent, and an abort of its Bulk-IN transfer
// must name that bTag), packet=N (bulk packets of N bytes,
// and no zero-length packet after a transfer that ends on a packet
// boundary), abort=required (a Bulk-IN or Bulk-OUT transfer that the host
// left unfinished holds the device, which answers nothing more until the
// host aborts it), take=N (the device takes its first N bulk-out transfers
// and no more, holding the next one's), state=PATH (where the device keeps,
// from one program to the next, that it is held), log=PATH (the device's
// control requests and the close, one line each), silent=clear,
// silent=ren or silent=descriptor (the device's control endpoint never
// answers the device clear's INITIATE_CLEAR, REN_CONTROL, or GET_DESCRIPTOR
// of its configuration: the driver's ioctl waits out the
// USB core's control time-out, uninterruptibly, and fails with ETIMEDOUT).
// The driver on a busy machine: count=late (a bulk-out URB leaves the
// anchor, so POLLOUT says it ended, before its completion handler counts
// its bytes: the first USBTMC_IOCTL_WRITE_RESULT after it does not have
// them yet).
#pragma once

#include <linux/usb/tmc.h>

#include <climits>
#include <cstddef>
#include <optional>
#include <string>

#include "backends/sim/simulated_bus.h"

namespace usbtmc_standin {

struct Config {
  std::string text;  // as QVX_USBTMC_STANDIN gave it
  std::string node = "/dev/usbtmc-standin";
  size_t shortest = SIZE_MAX;
  std::optional<size_t> unplugAfter;
  unsigned char caps = USBTMC488_CAPABILITY_SIMPLE | USBTMC488_CAPABILITY_488_DOT_2;
  unsigned api = 3;
  bool denied = false;
  unsigned tagOffset = 0;
  size_t packet = 0;  // 0: every transfer ends in a short packet
  bool abortRequired = false;
  std::optional<size_t> take;
  std::string state, log;
  std::string silent;  // "clear", "ren", "descriptor" or empty
  bool lateCount = false;
  SimOptions sim;
};

// The settings that text gives; a simulated bus's option it cannot use is
// told on standard error and ends the process (abort), as a test's mistake.
Config readConfig(const std::string& text);

}  // namespace usbtmc_standin
