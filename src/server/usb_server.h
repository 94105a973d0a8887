// The simulated instrument as a USB device, for qvx-sim-server --usb: the
// gadget in configfs (usb_gadget.h), its FunctionFS function
// (usb_function.h) served on a thread of its own, and a simulated bus of
// its own with the instrument behind the device (usbtmc_device.h).
#pragma once

#include <memory>
#include <string>

#include "backends/sim/simulated_bus.h"
#include "server/usb_options.h"

class UsbServer {
 public:
  // Makes the gadget on udc (empty: the only controller there is), starts
  // serving it and binds it; nullptr and the problem in one line when any
  // of it fails, with nothing of it left behind. The serving thread takes
  // the caller's signal mask: block the stop signals first, so that their
  // taker can end the device in order.
  static std::unique_ptr<UsbServer> start(const std::string& udc, const UsbOptions& usb,
                                          const SimOptions& sim, std::string& problem);
  ~UsbServer();
  UsbServer(const UsbServer&) = delete;
  UsbServer& operator=(const UsbServer&) = delete;

  // The controller the device is bound to.
  const std::string& udc() const;
  // Ends serving: the gadget is unbound, unmounted and removed from
  // configfs: the serving thread is given half a second to end before
  // the unbinding, which ends its transfers, and half a second after it.
  void stop();

 private:
  struct Parts;
  explicit UsbServer(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

// The USB device as the command line asks for it: none without --usb (and
// then no usb-... option may be given), else started on udc with the
// options of usbList. False with the problem in one line and the exit
// status: 2 for the options, 1 for the device.
bool startUsbAsAsked(bool asked, const std::string& udc, TextView usbList, const SimOptions& sim,
                     std::unique_ptr<UsbServer>& usb, std::string& problem, int& status);
