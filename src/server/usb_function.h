// The USBTMC interface as a FunctionFS function: its descriptors and
// strings written to ep0 of a mounted functionfs, its endpoints opened,
// and the loop that serves them for a UsbtmcDevice.
//
// The interface: class 0xFE, subclass 3, protocol 1 (USBTMC USB488), with
// bulk-out, bulk-in and interrupt-in, at full and high speed; the
// controller's own endpoint addresses go to the host, and the requests
// that name an endpoint reach the device by its address here (0x01, 0x82,
// 0x83).
//
// The loop is one thread, which alone touches the device and its bus. It
// waits for ep0's events, the endpoints' transfers (Linux AIO, their ends
// counted on an eventfd) and the stop descriptor at once; the device's
// bus waits are the same wait, cut short when any of these is ready, so
// that a class request (an abort of a transfer held by the device) is
// answered at once whatever the bus is doing. A bulk-out read is always
// in flight while the host has the device configured; the host's
// deconfiguring, reset or going away (DISABLE, UNBIND) takes every
// transfer back and forgets it. A suspended bus (SUSPEND) keeps them, for
// the host to go on with when it resumes.
#pragma once

#include <memory>
#include <string>

#include "backends/sim/simulated_bus.h"
#include "runtime/text.h"
#include "server/usbtmc_device.h"

// The descriptors (FunctionFS format 2, full and high speed) and the
// strings (the interface's name, US English) that ep0 takes first.
Text usbtmcFunctionDescriptors();
Text usbtmcFunctionStrings();

class UsbFunction;

struct UsbFunctionDeleter {
  void operator()(UsbFunction* function) const;
};
using UsbFunctionHandle = std::unique_ptr<UsbFunction, UsbFunctionDeleter>;

// Writes descriptors and strings to mountDir/ep0 and opens the endpoints;
// nullptr and a problem in words when that fails.
UsbFunctionHandle openUsbFunction(const std::string& mountDir, std::string& problem);

// Serves the device until stopFd is readable; the bus is the device's own
// and the loop its only user. Every descriptor of the function is closed
// when it ends.
void serveUsbFunction(UsbFunctionHandle function, SimulatedBus& bus,
                      const UsbtmcDeviceOptions& options, int stopFd);
