// Finding a usbtmc node by what the USB device says of itself. Under
// SYSFS/class/usbmisc/usbtmcN, "device" links to the USB interface, whose
// bInterfaceNumber is there and whose parent folder is the USB device with
// idVendor, idProduct (four hexadecimal digits) and serial.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runtime/text.h"

// "/dev/usbtmcN" for the one node whose device has this vendor, product and
// serial number (and interface number, when given); serial compares
// exactly. nullopt and a one-line problem when none matches or several do.
std::optional<std::string> findUsbtmcDevice(const std::string& sysfsRoot, unsigned vendor,
                                            unsigned product, TextView serial,
                                            std::optional<unsigned> interface,
                                            std::string& problem);

// What one usbtmc node's device says of itself.
struct UsbtmcIdentity {
  std::string node;  // "/dev/usbtmcN"
  unsigned vendor = 0;
  unsigned product = 0;
  std::string serial;  // empty when the device gives none
  std::optional<unsigned> interface;
};

// Every usbtmc node under SYSFS/class/usbmisc whose device gives its vendor
// and product, in the order of their names.
std::vector<UsbtmcIdentity> listUsbtmcDevices(const std::string& sysfsRoot);

// The USB interface number of the node /dev/NAME, from
// SYSFS/class/usbmisc/NAME/device/bInterfaceNumber; nothing when not there.
std::optional<unsigned> usbtmcInterfaceNumber(const std::string& sysfsRoot, const std::string& node);
