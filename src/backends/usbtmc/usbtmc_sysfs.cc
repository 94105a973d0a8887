#include "backends/usbtmc/usbtmc_sysfs.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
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

std::string described(const Identity& wanted) {
  char ids[32];
  std::snprintf(ids, sizeof ids, "%04X:%04X", wanted.vendor, wanted.product);
  std::string text = std::string("USB device ") + ids + " with serial number \"" +
                     std::string(wanted.serial) + "\"";
  if (wanted.interface) text += " interface " + std::to_string(*wanted.interface);
  return text;
}

std::optional<UsbtmcIdentity> identityOf(const fs::path& node) {
  std::error_code error;
  const fs::path interfaceDir = fs::canonical(node / "device", error);
  if (error) return std::nullopt;
  const fs::path deviceDir = interfaceDir.parent_path();
  const auto vendor = hexValue(deviceDir / "idVendor");
  const auto product = hexValue(deviceDir / "idProduct");
  if (!vendor || !product) return std::nullopt;
  return UsbtmcIdentity{"/dev/" + node.filename().string(), *vendor, *product,
                        firstLine(deviceDir / "serial").value_or(""),
                        hexValue(interfaceDir / "bInterfaceNumber")};
}

bool matches(const fs::path& node, const Identity& wanted) {
  const auto found = identityOf(node);
  return found && found->vendor == wanted.vendor && found->product == wanted.product &&
         found->serial == wanted.serial && !found->serial.empty() &&
         (!wanted.interface || found->interface == wanted.interface);
}

}  // namespace

std::vector<UsbtmcIdentity> listUsbtmcDevices(const std::string& sysfsRoot) {
  std::vector<UsbtmcIdentity> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(fs::path(sysfsRoot) / "class/usbmisc", error)) {
    if (entry.path().filename().string().rfind("usbtmc", 0) != 0) continue;
    if (auto identity = identityOf(entry.path())) found.push_back(std::move(*identity));
  }
  std::sort(found.begin(), found.end(),
            [](const UsbtmcIdentity& a, const UsbtmcIdentity& b) { return a.node < b.node; });
  return found;
}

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

std::optional<unsigned> usbtmcInterfaceNumber(const std::string& sysfsRoot, const std::string& node) {
  const fs::path name = fs::path(node).filename();
  return hexValue(fs::path(sysfsRoot) / "class/usbmisc" / name / "device/bInterfaceNumber");
}

std::optional<Text> usbtmcConfigurationDescriptor(const std::string& sysfsRoot,
                                                  const std::string& node) {
  constexpr size_t DEVICE_DESCRIPTOR_BYTES = 18;
  constexpr size_t CONFIGURATION_HEADER_BYTES = 9;
  constexpr uint8_t CONFIGURATION_TYPE = 2;
  std::error_code error;
  const fs::path interfaceDir =
      fs::canonical(fs::path(sysfsRoot) / "class/usbmisc" / fs::path(node).filename() / "device", error);
  if (error) return std::nullopt;
  const fs::path deviceDir = interfaceDir.parent_path();
  std::ifstream in(deviceDir / "descriptors", std::ios::binary);
  if (!in) return std::nullopt;
  const Text all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::optional<unsigned> active;
  if (const auto line = firstLine(deviceDir / "bConfigurationValue")) {
    try {
      active = static_cast<unsigned>(std::stoul(*line));
    } catch (...) {
    }
  }
  const auto byte = [&](size_t at) { return static_cast<uint8_t>(all[at]); };
  std::optional<Text> first;
  for (size_t at = DEVICE_DESCRIPTOR_BYTES; at + CONFIGURATION_HEADER_BYTES <= all.size();) {
    const size_t total = byte(at + 2) | (size_t{byte(at + 3)} << 8);
    if (byte(at + 1) != CONFIGURATION_TYPE || total < CONFIGURATION_HEADER_BYTES ||
        total > all.size() - at)
      break;
    Text configuration = all.substr(at, total);
    if (active && byte(at + 5) == *active) return configuration;
    if (!first) first = std::move(configuration);
    at += total;
  }
  return first;
}
