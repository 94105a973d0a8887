// The driver's file on the device and its data calls, as the driver's
// source shows them: the plain read() asks for one transfer and returns
// what it carried (0 for a malformed reply), sets the attributes
// USBTMC_IOCTL_MSG_IN_ATTR gives, and waits uninterruptibly up to the
// file's time-out (100 ms at least) for it, failing with ETIMEDOUT and
// leaving the request with the device; the plain write() sends one
// transfer with EOM as USBTMC_IOCTL_EOM_ENABLE says, and fails with EBUSY
// while all URBs are taken by asynchronous writes. The asynchronous
// USBTMC_IOCTL_WRITE and USBTMC_IOCTL_READ and poll follow the driver's URB
// bookkeeping (4096-byte URBs; the first READ submits and gives EAGAIN; a
// short packet ends a read, which returns 1). An unplugged device fails the
// URB in flight with EPROTO, every later call with ENODEV, and poll gives
// POLLHUP.
#include "standin_device.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace usbtmc_standin {

int Device::openFile() {
  const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  std::lock_guard<std::mutex> lock(m_);
  fd_ = fd;
  timeoutMs_ = 5000;
  eom_ = 1;
  inStatus_ = outStatus_ = 0;
  return fd;
}

void Device::closeFile() {
  std::unique_lock<std::mutex> lock(m_);
  // flush: up to a second for URBs in flight, then they are killed
  cv_.wait_for(lock, std::chrono::seconds(1), [&] { return submittedIn_ + submittedOut_ == 0; });
  kill(lock);
  anchor_.clear();
  noteHeld(config_, config_.abortRequired && (held_ || inTag_ || outTag_));
  deviceLog(config_, "close");
  const int fd = fd_;
  fd_ = -1;
  lock.unlock();
  real<int (*)(int)>("close")(fd);
}

short Device::pollMask() {
  std::lock_guard<std::mutex> lock(m_);
  if (zombie_) return POLLHUP | POLLERR;
  short mask = 0;
  if (submittedIn_ + submittedOut_ == 0) mask |= POLLOUT | POLLWRNORM;
  if (!anchor_.empty()) mask |= POLLIN | POLLRDNORM;
  if (inStatus_ != 0 || outStatus_ != 0) mask |= POLLERR;
  return mask;
}

int Device::sendAsync(usbtmc_message& message) {
  std::lock_guard<std::mutex> lock(m_);
  message.transferred = 0;
  if ((message.flags & USBTMC_FLAG_APPEND) == 0) outStatus_ = 0, outDone_ = uncounted_ = 0;
  if (submittedOut_ + submittedIn_ >= URBS_IN_FLIGHT) return fail(EAGAIN);
  // A device that takes no more sees the held transfer's header alone.
  if (!takes() && !outTag_ && message.transfer_size >= 2)
    outTag_ = static_cast<const uint8_t*>(message.message)[1];
  out_.emplace_back(static_cast<const char*>(message.message), static_cast<size_t>(message.transfer_size));
  ++submittedOut_;
  message.transferred = message.transfer_size;
  cv_.notify_all();
  return 0;
}

int Device::readAsync(usbtmc_message& message) {
  std::lock_guard<std::mutex> lock(m_);
  message.transferred = 0;
  auto finish = [&](int result) {
    submittedIn_ = 0;
    anchor_.clear();
    inStatus_ = 0;
    return result;
  };
  if (inStatus_ != 0) {
    const int error = -inStatus_;
    finish(0);
    return fail(error);
  }
  const bool again = anchor_.empty();
  const int used = submittedIn_ + static_cast<int>(anchor_.size());
  const int wanted = static_cast<int>((message.transfer_size + URB - 1) / URB);
  submittedIn_ += std::clamp(wanted - used, 0, URBS_IN_FLIGHT - used);
  match();
  if (again) return fail(EAGAIN);
  uint32_t done = 0;
  while (done < message.transfer_size) {
    if (anchor_.empty()) break;
    const Urb urb = anchor_.front();
    anchor_.pop_front();
    const size_t part = std::min<size_t>(urb.data.size(), message.transfer_size - done);
    std::memcpy(static_cast<char*>(message.message) + done, urb.data.data(), part);
    done += static_cast<uint32_t>(part);
    message.transferred = done;
    if (urb.status != 0) {
      const int error = inStatus_ != 0 ? -inStatus_ : -urb.status;
      finish(0);
      return fail(error);
    }
    if (urb.data.size() < URB) return finish(1);
  }
  return 0;
}

ssize_t Device::plainWrite(const char* bytes, size_t count) {
  std::unique_lock<std::mutex> lock(m_);
  if (zombie_) return fail(ENODEV);
  if (submittedOut_ >= URBS_IN_FLIGHT) return fail(EBUSY);
  std::string message = header(1, tag_, static_cast<uint32_t>(count), eom_) + std::string(bytes, count);
  lastWrite_ = tag_;
  tag_ = static_cast<uint8_t>(tag_ + 1 == 256 ? 1 : tag_ + 1);
  message.resize((message.size() + 3) & ~size_t{3}, '\0');
  out_.push_back(std::move(message));
  ++submittedOut_;
  cv_.notify_all();
  // Uninterruptible: a signal does not end this wait.
  if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs_), [&] { return submittedOut_ == 0; })) {
    kill(lock);
    return fail(ETIMEDOUT);
  }
  return static_cast<ssize_t>(count);
}

ssize_t Device::plainRead(char* buffer, size_t count) {
  std::unique_lock<std::mutex> lock(m_);
  if (zombie_) return fail(ENODEV);
  const uint8_t tag = tag_;
  lastWrite_ = tag;
  tag_ = static_cast<uint8_t>(tag_ + 1 == 256 ? 1 : tag_ + 1);
  // As the driver's source has it: the tag after the request's.
  lastRead_ = tag_;
  out_.push_back(header(2, tag, static_cast<uint32_t>(count), 0));
  ++submittedOut_;
  cv_.notify_all();
  const bool answered = cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs_),
                                     [&] { return !endpoint_.empty() || zombie_; });
  if (zombie_) return fail(EPROTO);
  if (!answered) return fail(ETIMEDOUT);  // the request stays with the device
  const std::string reply = endpoint_.front().bytes;
  endpoint_.pop_front();
  if (reply.size() < HEADER || reply[0] != 2 || static_cast<uint8_t>(reply[1]) != tag) return 0;
  const size_t size = std::min<size_t>({sizeOf(reply), count, reply.size() - HEADER});
  attributes_ = static_cast<uint8_t>(reply[8]);
  std::memcpy(buffer, reply.data() + HEADER, size);
  return static_cast<ssize_t>(size);
}

}  // namespace usbtmc_standin
