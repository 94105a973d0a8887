/*
 * Turns the usbtmc nodes in sysfs into listing entries, each a setting name paired with the answer
 * to an identity query. The nodes are read first as a whole, since a name depends on whether
 * another node shows the same device. Then they are opened through the back end and asked one
 * after another, under one shared end time.
 */
#include "backends/usbtmc/usbtmc_listing.h"

#include <cstdio>

#include "backends/identification.h"
#include "backends/usbtmc/usbtmc_backend.h"
#include "backends/usbtmc/usbtmc_sysfs.h"
#include "runtime/breaks.h"
#include "runtime/wait.h"

namespace {

bool sameDevice(const UsbtmcIdentity& a, const UsbtmcIdentity& b) {
  return a.vendor == b.vendor && a.product == b.product && a.serial == b.serial;
}

// The VISA name, with the interface only when another node has the same
// device: the name then needs it to say which.
std::string settingOf(const UsbtmcIdentity& device, const std::vector<UsbtmcIdentity>& all) {
  if (device.serial.empty()) return "usbtmc:" + device.node;
  // Even ids of eight hex digits take 29 characters and the terminator, so the buffer holds them.
  char ids[32];
  std::snprintf(ids, sizeof ids, "USB::0x%04X::0x%04X::", device.vendor, device.product);
  std::string name = ids + device.serial;
  // The count includes the device itself, so two means another node shares its ids and serial.
  int twins = 0;
  for (const UsbtmcIdentity& other : all) twins += sameDevice(device, other) ? 1 : 0;
  if (twins > 1 && device.interface) name += "::" + std::to_string(*device.interface);
  return name + "::INSTR";
}

std::string identify(const UsbtmcIdentity& device, Deadline listingEnd) {
  const auto seconds = identifySeconds(listingEnd);
  // Without a time to give the probe the node is not opened, yet it stays listed with NO_IDENTITY.
  if (!seconds) return std::string(NO_IDENTITY);
  const OpenedBackend opened = openUsbtmcBackend("usbtmc:" + device.node, *seconds);
  if (!opened) return std::string(NO_IDENTITY);
  return askIdentity(*opened.backend, std::nullopt);
}

}  // namespace

PlaceReport listUsbtmcInstruments(const std::string& sysfsRoot, Deadline listingEnd) {
  PlaceReport report;
  report.looked = "usbtmc devices in " + sysfsRoot + "/class/usbmisc: none";
  const std::vector<UsbtmcIdentity> devices = listUsbtmcDevices(sysfsRoot);
  for (const UsbtmcIdentity& device : devices) {
    // A signal ends the probing; the listing takes it (listing.cc).
    if (checkWait(Deadline::forEver()) == WaitOutcome::SIGNALLED) break;
    report.found.push_back({settingOf(device, devices), identify(device, listingEnd)});
  }
  return report;
}

std::unique_ptr<InstrumentSearch> startUsbtmcSearch() {
  return std::make_unique<LocalSearch>(
      [](Deadline end) { return listUsbtmcInstruments("/sys", end); });
}
