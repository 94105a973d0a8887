// The options of the USB device that qvx-sim-server --usb makes, given in
// the one KEY=VALUE,... list beside the simulated instrument's own:
//   usb-vendor=N   the device's idVendor (0x1209 unless given; 0x... or decimal)
//   usb-product=N  its idProduct (0x0001 unless given)
//   usb-serial=TEXT  its serial number string (QVX0001 unless given)
//   usb-tag=+N     a reply's bTag is the request's plus N (1 to 254), with
//                  its bTagInverse to match, as some devices in the field do
//   usb-hold       a Bulk-IN transfer that the host leaves unfinished holds
//                  the device: it ignores every message until the host
//                  aborts that transfer or clears the device
//   usb-no-zlp     no zero-length packet after a message's last reply that
//                  ends on a packet boundary
//   usb-short=N    a reply carries at most N bytes, the message going on in
//                  the next, as devices with a small buffer send
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "runtime/text.h"

struct UsbOptions {
  uint16_t vendor = 0x1209;
  uint16_t product = 0x0001;
  std::string serial = "QVX0001";
  unsigned tagOffset = 0;
  bool hold = false;
  bool zlpAfterLast = true;
  size_t replyAtMost = 0;  // 0: as many bytes as asked
};

// Splits list into its usb-* items (into usb) and the rest (into sim),
// keeping their order.
void splitUsbOptions(TextView list, std::string& sim, std::string& usb);

// The options of a list of usb-* items; nullopt and a one-line problem for
// an unknown key or a bad value.
std::optional<UsbOptions> parseUsbOptions(TextView list, std::string& problem);
