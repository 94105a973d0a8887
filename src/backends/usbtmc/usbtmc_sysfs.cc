#include "backends/usbtmc/usbtmc_sysfs.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::optional<std::string> firstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

std::optional<unsigned> hexValue(const fs::path& file) {
  const auto line = firstLine(file);
  if (!line || line->empty()) return std::nullopt;
  unsigned value = 0;
  size_t used = 0;
  try {
    value = static_cast<unsigned>(std::stoul(*line, &used, 16));
  } catch (...) {
    return std::nullopt;
  }
  if (used != line->size()) return std::nullopt;
  return value;
}

struct Identity {
  unsigned vendor, product;
  TextView serial;
  std::optional<unsigned> interface;
};

bool matches(const fs::path& node, const Identity& wanted) {
  std::error_code error;
  const fs::path interfaceDir = fs::canonical(node / "device", error);
  if (error) return false;
  const fs::path deviceDir = interfaceDir.parent_path();
  if (hexValue(deviceDir / "idVendor") != wanted.vendor) return false;
  if (hexValue(deviceDir / "idProduct") != wanted.product) return false;
  if (firstLine(deviceDir / "serial") != std::string(wanted.serial)) return false;
  return !wanted.interface || hexValue(interfaceDir / "bInterfaceNumber") == wanted.interface;
}

std::string described(const Identity& wanted) {
  char ids[32];
  std::snprintf(ids, sizeof ids, "%04X:%04X", wanted.vendor, wanted.product);
  std::string text = std::string("USB device ") + ids + " with serial number \"" +
                     std::string(wanted.serial) + "\"";
  if (wanted.interface) text += " interface " + std::to_string(*wanted.interface);
  return text;
}

}  // namespace

std::optional<std::string> findUsbtmcDevice(const std::string& sysfsRoot, unsigned vendor,
                                            unsigned product, TextView serial,
                                            std::optional<unsigned> interface,
                                            std::string& problem) {
  const Identity wanted{vendor, product, serial, interface};
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(fs::path(sysfsRoot) / "class/usbmisc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("usbtmc", 0) == 0 && matches(entry.path(), wanted)) found.push_back(name);
  }
  if (found.size() == 1) return "/dev/" + found.front();
  problem = found.empty()
                ? "no usbtmc device is a " + described(wanted) +
                      "; plug it in, check the numbers with lsusb -v, and check that the usbtmc "
                      "driver is loaded (modprobe usbtmc)"
                : "several usbtmc devices are a " + described(wanted) +
                      "; name the interface in the name (...::IFACE::INSTR) or use "
                      "usbtmc:/dev/usbtmcN";
  return std::nullopt;
}
