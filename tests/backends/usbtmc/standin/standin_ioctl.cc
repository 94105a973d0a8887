// The driver's ioctls on the device's file, each as the driver's source
// shows it: 0 (or the length a control request got back) on success, -1
// with errno as the driver gives it. Settings of the file (time-out, EOM,
// the attributes of the last read), the asynchronous transfers and their
// result, CANCEL_IO and CLEANUP_IO; a clear and REN control go to the
// device's thread (or are left unanswered, as silent= says), which alone drives the simulated bus; a control request
// is passed on to the device's control endpoint, and the driver's own
// aborts name the tags of its own last read() and write(). An unplugged
// device gives ENODEV, an unknown ioctl EBADRQC, and a synchronous
// USBTMC_IOCTL_READ or WRITE, not modelled, EINVAL.
#include "standin_device.h"

#include <sys/ioctl.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>

namespace usbtmc_standin {

int Device::control(std::function<void(SimulatedBus&)> job) {
  std::unique_lock<std::mutex> lock(m_);
  auto done = std::make_shared<bool>(false);
  jobs_.push_back([this, done, job](SimulatedBus& bus) {
    job(bus);
    std::lock_guard<std::mutex> guard(m_);
    *done = true;
    cv_.notify_all();
  });
  cv_.notify_all();
  if (!cv_.wait_for(lock, std::chrono::milliseconds(CONTROL_TIMEOUT_MS), [&] { return *done; }))
    return fail(ETIMEDOUT);
  return 0;
}

int Device::unanswered(const char* request) {
  deviceLog(config_, std::string(request) + ": no answer");
  // sleep_for goes on sleeping after a signal's handler has run.
  std::this_thread::sleep_for(std::chrono::milliseconds(CONTROL_TIMEOUT_MS));
  return fail(ETIMEDOUT);
}

namespace {

template <class T>
T& argumentAs(void* argument) {
  return *static_cast<T*>(argument);
}

}  // namespace

int Device::ioctlCall(unsigned long request, void* argument) {
  if (gone()) return fail(ENODEV);
  switch (request) {
    case USBTMC_IOCTL_API_VERSION:
      argumentAs<__u32>(argument) = config_.api;
      return 0;
    case USBTMC488_IOCTL_GET_CAPS:
      argumentAs<unsigned char>(argument) = config_.caps;
      return 0;
    case USBTMC_IOCTL_SET_TIMEOUT: {
      const __u32 ms = argumentAs<__u32>(argument);
      if (ms < MIN_TIMEOUT_MS) return fail(EINVAL);
      std::lock_guard<std::mutex> lock(m_);
      timeoutMs_ = ms;
      return 0;
    }
    case USBTMC_IOCTL_GET_TIMEOUT: {
      std::lock_guard<std::mutex> lock(m_);
      argumentAs<__u32>(argument) = timeoutMs_;
      return 0;
    }
    case USBTMC_IOCTL_EOM_ENABLE: {
      const __u8 on = argumentAs<__u8>(argument);
      if (on > 1) return fail(EINVAL);
      std::lock_guard<std::mutex> lock(m_);
      eom_ = on;
      return 0;
    }
    case USBTMC_IOCTL_CONFIG_TERMCHAR:
      // This device cannot end a reply at a character.
      return argumentAs<usbtmc_termchar>(argument).term_char_enabled != 0 ? fail(EINVAL) : 0;
    case USBTMC_IOCTL_MSG_IN_ATTR: {
      std::lock_guard<std::mutex> lock(m_);
      argumentAs<__u8>(argument) = attributes_;
      return 0;
    }
    case USBTMC_IOCTL_CLEAR: {
      if (config_.silent == "clear") return unanswered("INITIATE_CLEAR");
      {
        std::lock_guard<std::mutex> lock(m_);
        ++clears_;
        endpoint_.clear();
      }
      return control([](SimulatedBus& bus) {
        bus.setTimeout(3600);
        bus.sendCommand("\x3F\x5E\x21\x04");
      });
    }
    case USBTMC488_IOCTL_REN_CONTROL: {
      if ((config_.caps & USBTMC488_CAPABILITY_SIMPLE) == 0) return fail(EINVAL);
      if (config_.silent == "ren") return unanswered("REN_CONTROL");
      const bool on = argumentAs<unsigned char>(argument) != 0;
      return control([on](SimulatedBus& bus) { bus.remoteEnable(on); });
    }
    case USBTMC_IOCTL_WRITE: {
      auto& message = argumentAs<usbtmc_message>(argument);
      return (message.flags & USBTMC_FLAG_ASYNC) ? sendAsync(message) : fail(EINVAL);
    }
    case USBTMC_IOCTL_READ: {
      auto& message = argumentAs<usbtmc_message>(argument);
      return (message.flags & USBTMC_FLAG_ASYNC) ? readAsync(message) : fail(EINVAL);
    }
    case USBTMC_IOCTL_WRITE_RESULT: {
      std::lock_guard<std::mutex> lock(m_);
      argumentAs<__u32>(argument) = outDone_;
      outDone_ += std::exchange(uncounted_, 0);  // counted once looked at
      return outStatus_ != 0 ? fail(-outStatus_) : 0;
    }
    case USBTMC_IOCTL_CANCEL_IO: {
      std::unique_lock<std::mutex> lock(m_);
      inStatus_ = outStatus_ = -ECANCELED;
      kill(lock);
      return 0;
    }
    case USBTMC_IOCTL_CLEANUP_IO: {
      std::unique_lock<std::mutex> lock(m_);
      kill(lock);
      anchor_.clear();
      inStatus_ = outStatus_ = 0;
      outDone_ = uncounted_ = 0;
      return 0;
    }
    case USBTMC_IOCTL_CTRL_REQUEST:
      return controlRequest(argumentAs<usbtmc_ctrlrequest>(argument));
    case USBTMC_IOCTL_CLEAR_OUT_HALT: {
      std::lock_guard<std::mutex> lock(m_);
      deviceLog(config_, "CLEAR_FEATURE ENDPOINT_HALT bulk-out");
      return 0;
    }
    case USBTMC_IOCTL_ABORT_BULK_IN:
      return driverAbortIn();
    case USBTMC_IOCTL_ABORT_BULK_OUT:
      return driverAbortOut();
    default:
      return fail(EBADRQC);
  }
}

// The driver's USBTMC_IOCTL_ABORT_BULK_IN: the same requests, for the tag
// of its own last read() (after which it has counted on by one).
int Device::driverAbortIn() {
  std::unique_lock<std::mutex> lock(m_);
  const std::string status = initiateAbortIn(lastRead_);
  if (static_cast<uint8_t>(status[0]) == USBTMC_STATUS_FAILED) return 0;
  if (static_cast<uint8_t>(status[0]) == USBTMC_STATUS_TRANSFER_NOT_IN_PROGRESS) return fail(ENOMSG);
  endpoint_.clear();
  filling_.clear();
  return 0;
}

int Device::driverAbortOut() {
  std::unique_lock<std::mutex> lock(m_);
  const std::string status = initiateAbortOut(lastWrite_);
  return static_cast<uint8_t>(status[0]) == USBTMC_STATUS_SUCCESS ? 0 : fail(EPERM);
}

}  // namespace usbtmc_standin
