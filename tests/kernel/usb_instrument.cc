#include "kernel/usb_instrument.h"

#include <filesystem>

#include "harness/wait_until.h"

namespace {

// Under software emulation the gadget's bind, the enumeration and the
// driver's probe take a few seconds; on a busy machine more.
constexpr double PLUG_SECONDS = 30;

}  // namespace

std::vector<std::string> usbtmcNodes() {
  std::vector<std::string> nodes;
  for (const auto& entry : std::filesystem::directory_iterator("/dev")) {
    const std::string name = entry.path().filename();
    if (name.rfind("usbtmc", 0) == 0) nodes.push_back(entry.path());
  }
  return nodes;
}

UsbInstrument::UsbInstrument(const std::string& options, const std::string& tracePath)
    : server_({QVX_SIM_SERVER, "--usb", "--no-portmap", "trace=" + tracePath + "," + options}) {
  // The server's output ends when it does: one that refused the device
  // is not waited for.
  std::string said;
  bool ended = false;
  waitUntil([&] { return usbtmcNodes().size() == 1 || (ended = server_.readOutput(said, 0, true)); },
            PLUG_SECONDS);
  if (usbtmcNodes().size() == 1 && !ended) {
    node_ = usbtmcNodes().front();
    return;
  }
  problem_ = (ended ? "the server ended" : "no single usbtmc node within " + std::to_string(int(PLUG_SECONDS)) + " s") +
             std::string("; it said on standard output: \"") + said + "\"";
}

UsbInstrument::~UsbInstrument() {
  server_.stop(PLUG_SECONDS);
  waitUntil([] { return usbtmcNodes().empty(); }, PLUG_SECONDS);
}
