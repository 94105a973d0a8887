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

// The active configuration's descriptor (with its interface and endpoint
// descriptors) of the node /dev/NAME's USB device, from the device's
// "descriptors" file, which the kernel keeps from the enumeration: the
// 18-byte device descriptor, then each configuration's descriptors whole
// (wTotalLength bytes), so reading it asks nothing of the device. The
// configuration whose bConfigurationValue the device's file of that name
// gives, else the first; nothing when the file is not there or not so laid
// out.
std::optional<Text> usbtmcConfigurationDescriptor(const std::string& sysfsRoot,
                                                  const std::string& node);
