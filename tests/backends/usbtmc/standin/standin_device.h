// The stand-in's one device and the driver's state for the file open on
// it. The device is a USB488 instrument that serves its USBTMC messages
// from the simulated bus: a DEV_DEP_MSG_OUT addresses the instrument to
// listen and sends the data (EOI with EOM), a REQUEST_DEV_DEP_MSG_IN
// addresses it to talk and answers with what it sends, EOM with EOI, and a
// device clear is SDC. So the simulated bus's trace shows what the device
// passed on.
//
// Where each side lives: standin_device.cc the device's bulk endpoints
// (bulk-out transfers taken, replies in packets, tags, unplugging) and its
// held state and log; standin_device_control.cc its control endpoint
// (descriptors, the aborts); standin_driver.cc the driver's file, plain
// read() and write() and its URBs; standin_ioctl.cc the driver's ioctls.
#pragma once

#include <dlfcn.h>
#include <linux/usb/tmc.h>
#include <sys/eventfd.h>
#include <sys/types.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "backends/sim/simulated_bus.h"
#include "standin_config.h"

namespace usbtmc_standin {

constexpr size_t HEADER = 12;
constexpr size_t URB = 4096;
constexpr int URBS_IN_FLIGHT = 16;
constexpr unsigned MIN_TIMEOUT_MS = 100;
constexpr unsigned CONTROL_TIMEOUT_MS = 5000;
constexpr double SLICE_SECONDS = 0.02;  // the device looks for a clear this often

// The call of that name that the stand-in stands in front of.
template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

struct Urb {
  std::string data;
  int status = 0;
};

// A bulk-in transfer the device has ready, as its packets go to the host.
struct Transfer {
  std::string bytes;
  bool endsShort = true;  // its last packet is short (or a zero-length one follows)
  std::optional<uint8_t> tag;  // the device's bTag for it
};

// A USBTMC bulk header of 12 bytes, bTagInverse from tag; the transfer
// size a header gives.
std::string header(uint8_t id, uint8_t tag, uint32_t size, uint8_t attributes);
uint32_t sizeOf(const std::string& bytes);

// Whether the device was left held by an earlier program, and noting it
// for the next; a line of the device's log.
bool heldBefore(const Config& config);
void noteHeld(const Config& config, bool held);
void deviceLog(const Config& config, const std::string& line);

// The driver's state for the one open file and the device behind it. The
// device runs on a thread of its own, which alone touches the simulated bus.
class Device {
 public:
  // Plugs the device in and starts its thread, which is never ended.
  explicit Device(Config config);

  const Config& config() const { return config_; }
  bool gone() {
    std::lock_guard<std::mutex> lock(m_);
    return zombie_;
  }

  // The file: opening gives an event descriptor that stands for the node
  // and is written on every change of state; closing flushes, kills what
  // is left and closes it. pollMask is the node's poll events now.
  int openFile();
  int fd() {
    std::lock_guard<std::mutex> lock(m_);
    return fd_;
  }
  void closeFile();
  short pollMask();

  // The driver's read(), write() and ioctl(): their result, errno set on -1.
  ssize_t plainWrite(const char* bytes, size_t count);
  ssize_t plainRead(char* buffer, size_t count);
  int ioctlCall(unsigned long request, void* argument);

 private:
  int fail(int error) {
    errno = error;
    return -1;
  }
  void wake() {
    cv_.notify_all();
    if (fd_ >= 0) eventfd_write(fd_, 1);
  }
  // The device's packets go into the submitted URBs, each done when full
  // or at a short packet; a transfer that ends without one leaves its URB
  // open for the next transfer's bytes.
  void match();
  // The bTag the device gives its reply to the request of that tag.
  uint8_t deviceTag(uint8_t tag) const {
    return static_cast<uint8_t>((tag - 1 + config_.tagOffset) % 255 + 1);
  }
  // A reply ready on the bulk-in endpoint, of the device's tag.
  void queue(std::string reply, uint8_t tag);
  // The URBs in flight ended (ENOENT), the bulk-out transfers not taken lost.
  void kill(std::unique_lock<std::mutex>&);
  int sendAsync(usbtmc_message& message);
  int readAsync(usbtmc_message& message);
  // A job on the device's thread, waited for up to CONTROL_TIMEOUT_MS.
  int control(std::function<void(SimulatedBus&)> job);
  // A control request the device leaves unanswered: the driver's wait for
  // it, which no signal ends, and its time-out.
  int unanswered(const char* request);
  // The device's control endpoint.
  int controlRequest(usbtmc_ctrlrequest& request);
  std::string answerControl(const usbtmc_request& request);
  std::string initiateAbortIn(uint8_t tag);
  std::string initiateAbortOut(uint8_t tag);
  // The driver's own aborts, which name the tags of its own last read() and
  // write().
  int driverAbortIn();
  int driverAbortOut();
  bool takes() const { return !config_.take || taken_ < *config_.take || outReleased_; }
  void run();
  void serve(SimulatedBus& bus, const std::string& message);
  void answer(SimulatedBus& bus, uint8_t tag, uint32_t asked);
  void unplug();

  Config config_;
  std::mutex m_;
  std::condition_variable cv_;
  int fd_ = -1;
  bool zombie_ = false;
  unsigned timeoutMs_ = 5000;
  uint8_t eom_ = 1;
  uint8_t attributes_ = 0;
  uint8_t tag_ = 1;
  int inStatus_ = 0, outStatus_ = 0;
  uint32_t outDone_ = 0;
  uint32_t uncounted_ = 0;  // bytes out that count=late has not counted yet
  int submittedIn_ = 0, submittedOut_ = 0;
  std::deque<Urb> anchor_;
  std::deque<std::string> out_;       // bulk-out transfers not yet taken by the device
  std::deque<Transfer> endpoint_;  // replies not yet taken by a URB
  std::string filling_;               // the open URB's bytes
  std::optional<uint8_t> inTag_;      // the Bulk-IN transfer in progress, its device's bTag
  std::optional<uint8_t> outTag_;     // a Bulk-OUT transfer the device holds
  bool held_ = false;                 // held since an earlier program
  bool outReleased_ = false;
  size_t taken_ = 0;                  // bulk-out transfers taken
  uint8_t lastRead_ = 0, lastWrite_ = 0;  // the driver's tags for its aborts
  std::deque<std::function<void(SimulatedBus&)>> jobs_;
  unsigned clears_ = 0;  // a clear abandons the request being served
  size_t replies_ = 0;
};

}  // namespace usbtmc_standin
