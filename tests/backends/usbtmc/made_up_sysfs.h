// A made-up sysfs tree in a scratch directory, laid out as the kernel lays
// out usbtmc nodes: class/usbmisc/usbtmcN/device links to the USB
// interface, whose parent is the USB device with its ids and serial.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "harness/scratch_directory.h"

struct MadeUpSysfs {
  ScratchDirectory scratch;

  const std::string& root() const { return scratch.path; }

  void write(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
  }
  // A USB device at bus path PORT, interface IFACE, as /dev/usbtmcN; no
  // serial file when serial is empty.
  void device(int n, const std::string& port, const std::string& vendor,
              const std::string& product, const std::string& serial, int iface) {
    namespace fs = std::filesystem;
    const fs::path usb = fs::path(root()) / "devices/pci0000:00/usb1" / port;
    const fs::path interface = usb / (port + ":1." + std::to_string(iface));
    write(usb / "idVendor", vendor);
    write(usb / "idProduct", product);
    if (!serial.empty()) write(usb / "serial", serial);
    write(interface / "bInterfaceNumber", "0" + std::to_string(iface));
    const fs::path node = fs::path(root()) / "class/usbmisc" / ("usbtmc" + std::to_string(n));
    fs::create_directories(node);
    fs::create_directory_symlink(interface, node / "device");
  }
};
