// qvx-sim-server --usb in the guest: the simulated instrument served as a
// USB488 device on dummy_udc.0, and the node that Linux's usbtmc driver
// made for it once it took the device.
#pragma once

#include <string>
#include <vector>

#include "harness/server_process.h"

class UsbInstrument {
 public:
  // Starts the server with the instrument's and the device's KEY=VALUE
  // options, the bus trace (with its "USB ..." lines) appended to
  // tracePath, and waits for the driver's node. No other device may be
  // plugged in: the node is the one usbtmc node there is.
  UsbInstrument(const std::string& options, const std::string& tracePath);
  // Stops the server, then waits until the driver has let go of the node,
  // so that the next device gets a node of its own.
  ~UsbInstrument();
  UsbInstrument(const UsbInstrument&) = delete;
  UsbInstrument& operator=(const UsbInstrument&) = delete;

  // "/dev/usbtmcN", or "" when none came; problem() then says why.
  const std::string& node() const { return node_; }
  const std::string& problem() const { return problem_; }

 private:
  ChildProcess server_;
  std::string node_;
  std::string problem_;
};

// The usbtmc nodes in /dev now.
std::vector<std::string> usbtmcNodes();
