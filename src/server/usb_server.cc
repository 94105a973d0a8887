/*
 * Runs the simulated USB instrument: start() makes the gadget, opens its function, starts the
 * serving thread and binds last; stop() signals the thread, then takes the gadget down. Parts
 * holds the bus and the eventfd that the loop uses, and the future that tells when the loop has
 * ended. When start() fails part way, destructors take down what it had made.
 */
#include "server/usb_server.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "server/usb_function.h"
#include "server/usb_gadget.h"
#include "server/usbtmc_device.h"

namespace {

constexpr auto STOP_WAIT = std::chrono::milliseconds(500);

}  // namespace

struct UsbServer::Parts {
  std::unique_ptr<UsbGadget> gadget;
  std::unique_ptr<SimulatedBus> bus;
  int stopFd = -1;
  std::future<void> served;

  ~Parts() {
    if (gadget) gadget->remove();
    // The loop may still use it after a stop that did not wait it out.
    if (stopFd >= 0 && (!served.valid() || served.wait_for(std::chrono::seconds(0)) ==
                                               std::future_status::ready))
      ::close(stopFd);
  }
};

UsbServer::UsbServer(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

UsbServer::~UsbServer() { stop(); }

const std::string& UsbServer::udc() const { return parts_->gadget->udc(); }

std::unique_ptr<UsbServer> UsbServer::start(const std::string& udc, const UsbOptions& usb,
                                            const SimOptions& sim, std::string& problem) {
  auto parts = std::make_unique<Parts>();
  parts->gadget = UsbGadget::make(
      udc, {usb.vendor, usb.product, "qvx-sim-server", "Simulated QVX instrument", usb.serial},
      problem);
  if (!parts->gadget) return nullptr;
  UsbFunctionHandle function = openUsbFunction(parts->gadget->mountDir(), problem);
  parts->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (!function || parts->stopFd < 0) return nullptr;
  parts->bus = std::make_unique<SimulatedBus>(sim, UsbtmcDevice::FLUSH_SECONDS);
  const UsbtmcDeviceOptions device{usb.tagOffset, usb.hold, usb.zlpAfterLast, usb.replyAtMost};
  // The packaged_task gives a future that can be waited on with a limit, which joining a thread
  // does not allow, so the thread can be detached. The lambda owns function, and mutable lets it
  // move that on.
  std::packaged_task<void()> serve(
      [function = std::move(function), bus = parts->bus.get(), device, stopFd = parts->stopFd]() mutable {
        serveUsbFunction(std::move(function), *bus, device, stopFd);
      });
  parts->served = serve.get_future();
  std::thread(std::move(serve)).detach();
  // Wrapped before binding, so that a failed bind() runs the destructor's stop(), which signals
  // the thread already serving.
  std::unique_ptr<UsbServer> server(new UsbServer(std::move(parts)));
  if (!server->parts_->gadget->bind(problem)) return nullptr;
  return server;
}

void UsbServer::stop() {
  if (!parts_ || !parts_->gadget) return;
  const uint64_t one = 1;
  if (::write(parts_->stopFd, &one, sizeof one) < 0) {
    // Full or gone: the loop ends at the unbinding below all the same.
  }
  // A loop that ends in this time has closed its files, so the mount is no longer busy with them
  // when remove() unmounts it.
  parts_->served.wait_for(STOP_WAIT);
  parts_->gadget->remove();
  parts_->served.wait_for(STOP_WAIT);
}

bool startUsbAsAsked(bool asked, const std::string& udc, TextView usbList, const SimOptions& sim,
                     std::unique_ptr<UsbServer>& usb, std::string& problem, int& status) {
  const std::optional<UsbOptions> options = parseUsbOptions(usbList, problem);
  // 2 stands for a failure before the device is started, 1 for one in starting it. Both status and
  // problem count only when false is returned.
  status = 2;
  if (!options) return false;
  if (!asked) {
    problem = "the usb-... options are for the USB device, which --usb makes";
    return usbList.empty();
  }
  usb = UsbServer::start(udc, *options, sim, problem);
  status = 1;
  return usb != nullptr;
}
