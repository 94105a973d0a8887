// The device's control endpoint, as the driver's USBTMC_IOCTL_CTRL_REQUEST
// reaches it: its configuration descriptor (packets as packet= sets), and
// the class requests that abort a Bulk-IN or Bulk-OUT transfer and check
// the abort, each a line of the device's log. The answers are the bytes the
// device sends back; an empty one is a request it stalls.
#include "standin_device.h"

#include <algorithm>
#include <cstring>

namespace usbtmc_standin {

namespace {

constexpr uint8_t GET_DESCRIPTOR = 6;

std::string statusBytes(uint8_t status, uint8_t second, size_t length) {
  std::string bytes(length, '\0');
  bytes[0] = static_cast<char>(status);
  if (length > 1) bytes[1] = static_cast<char>(second);
  return bytes;
}

// One USBTMC interface: bulk-out 0x02, bulk-in 0x81 (packets as set, else
// high speed's 512 bytes), interrupt-in 0x83.
std::string configurationDescriptor(size_t packet) {
  const int in = static_cast<int>(packet == 0 ? 512 : packet);
  const int bytes[] = {9, 2, 39, 0, 1, 1, 0, 0x80, 50,
                       9, 4, 0, 0, 3, 0xFE, 3, 1, 0,
                       7, 5, 0x02, 2, in & 0xFF, in >> 8, 0,
                       7, 5, 0x81, 2, in & 0xFF, in >> 8, 0,
                       7, 5, 0x83, 3, 2, 0, 1};
  std::string text;
  for (int b : bytes) text += static_cast<char>(b);
  return text;
}

}  // namespace

// The device's view of INITIATE_ABORT_BULK_IN: the transfer of that tag is
// ended with a short packet and nothing it had queued is kept.
std::string Device::initiateAbortIn(uint8_t tag) {
  std::string words = "INITIATE_ABORT_BULK_IN bTag " + std::to_string(tag) + ": ";
  std::string answer;
  if (inTag_ && *inTag_ == tag) {
    ++clears_;  // the request being served is abandoned
    endpoint_.clear();
    endpoint_.push_back({"", true, std::nullopt});
    inTag_.reset();
    held_ = false;
    match();
    wake();
    answer = statusBytes(USBTMC_STATUS_SUCCESS, tag, 2);
    words += "STATUS_SUCCESS";
  } else if (inTag_ || !endpoint_.empty()) {
    answer = statusBytes(USBTMC_STATUS_TRANSFER_NOT_IN_PROGRESS, inTag_.value_or(0), 2);
    words += "STATUS_TRANSFER_NOT_IN_PROGRESS";
  } else {
    answer = statusBytes(USBTMC_STATUS_FAILED, 0, 2);
    words += "STATUS_FAILED";
  }
  deviceLog(config_, words);
  return answer;
}

std::string Device::initiateAbortOut(uint8_t tag) {
  std::string words = "INITIATE_ABORT_BULK_OUT bTag " + std::to_string(tag) + ": ";
  if (outTag_ && *outTag_ == tag) {
    outTag_.reset();
    outReleased_ = true;
    held_ = false;
    out_.clear();
    submittedOut_ = 0;
    wake();
    deviceLog(config_, words + "STATUS_SUCCESS");
    return statusBytes(USBTMC_STATUS_SUCCESS, tag, 2);
  }
  const uint8_t status = outTag_ ? USBTMC_STATUS_TRANSFER_NOT_IN_PROGRESS : USBTMC_STATUS_FAILED;
  deviceLog(config_, words + (outTag_ ? "STATUS_TRANSFER_NOT_IN_PROGRESS" : "STATUS_FAILED"));
  return statusBytes(status, 0, 2);
}

std::string Device::answerControl(const usbtmc_request& request) {
  const uint8_t tag = static_cast<uint8_t>(request.wValue);
  switch (request.bRequest) {
    case USBTMC_REQUEST_INITIATE_ABORT_BULK_IN:
      return request.wIndex == 0x81 ? initiateAbortIn(tag) : std::string();
    case USBTMC_REQUEST_CHECK_ABORT_BULK_IN_STATUS: {
      const bool queued = !endpoint_.empty();
      deviceLog(config_, std::string("CHECK_ABORT_BULK_IN_STATUS: ") +
                             (queued ? "STATUS_PENDING" : "STATUS_SUCCESS"));
      return queued ? statusBytes(USBTMC_STATUS_PENDING, 1, 8) : statusBytes(USBTMC_STATUS_SUCCESS, 0, 8);
    }
    case USBTMC_REQUEST_INITIATE_ABORT_BULK_OUT:
      return request.wIndex == 0x02 ? initiateAbortOut(tag) : std::string();
    case USBTMC_REQUEST_CHECK_ABORT_BULK_OUT_STATUS:
      deviceLog(config_, "CHECK_ABORT_BULK_OUT_STATUS: STATUS_SUCCESS");
      return statusBytes(USBTMC_STATUS_SUCCESS, 0, 8);
    default:
      return {};
  }
}

// As the driver passes a control request on: at most 4096 bytes, the
// device's answer copied back, its length returned; a request the device
// does not know is stalled (EPIPE).
int Device::controlRequest(usbtmc_ctrlrequest& request) {
  if (request.req.wLength > URB) return fail(EMSGSIZE);
  const bool descriptor = (request.req.bRequestType & 0x60) == 0 &&
                          request.req.bRequest == GET_DESCRIPTOR && (request.req.wValue >> 8) == 2;
  if (descriptor && config_.silent == "descriptor") return unanswered("GET_DESCRIPTOR");
  std::string answer;
  {
    std::lock_guard<std::mutex> lock(m_);
    const bool standard = (request.req.bRequestType & 0x60) == 0;
    if (descriptor)
      answer = configurationDescriptor(config_.packet);
    else if (!standard)
      answer = answerControl(request.req);
  }
  if (answer.empty()) return fail(EPIPE);
  const size_t n = std::min<size_t>(answer.size(), request.req.wLength);
  std::memcpy(request.data, answer.data(), n);
  return static_cast<int>(n);
}

}  // namespace usbtmc_standin
