// The control requests of an open usbtmc node: the configuration
// descriptor, and the aborts of a Bulk-IN or Bulk-OUT transfer that a
// time-out or a break left with the device. A device that still holds such
// a transfer answers nothing more, so the run aborts it before it ends.
#include <linux/usb/tmc.h>
#include <sys/ioctl.h>

#include <cstdio>
#include <string>

#include "backends/usbtmc/usbtmc_channel.h"
#include "backends/usbtmc/usbtmc_messages.h"
#include "backends/usbtmc/usbtmc_trace.h"
#include "runtime/wait.h"
#include "runtime/wire_trace.h"

namespace {

constexpr uint8_t CLASS_ENDPOINT_IN = 0xA2;  // device to host, class, endpoint
constexpr uint8_t STANDARD_DEVICE_IN = 0x80;
constexpr uint8_t GET_DESCRIPTOR = 6;
constexpr uint16_t CONFIGURATION_DESCRIPTOR = 0x0200;
constexpr size_t DESCRIPTOR_BYTES = 1024;
// Between answers that say the abort is still going on; the driver's own
// abort waits as long before asking again.
constexpr double ASK_AGAIN_SECONDS = 0.05;

struct Name {
  unsigned value;
  const char* name;
};

constexpr Name REQUESTS[] = {
    {USBTMC_REQUEST_INITIATE_ABORT_BULK_OUT, "INITIATE_ABORT_BULK_OUT"},
    {USBTMC_REQUEST_CHECK_ABORT_BULK_OUT_STATUS, "CHECK_ABORT_BULK_OUT_STATUS"},
    {USBTMC_REQUEST_INITIATE_ABORT_BULK_IN, "INITIATE_ABORT_BULK_IN"},
    {USBTMC_REQUEST_CHECK_ABORT_BULK_IN_STATUS, "CHECK_ABORT_BULK_IN_STATUS"},
};

constexpr Name STATUSES[] = {
    {USBTMC_STATUS_SUCCESS, "STATUS_SUCCESS"},
    {USBTMC_STATUS_PENDING, "STATUS_PENDING"},
    {USBTMC_STATUS_FAILED, "STATUS_FAILED"},
    {USBTMC_STATUS_TRANSFER_NOT_IN_PROGRESS, "STATUS_TRANSFER_NOT_IN_PROGRESS"},
};

std::string nameOf(const Name* table, size_t count, unsigned value) {
  for (size_t i = 0; i < count; ++i)
    if (table[i].value == value) return table[i].name;
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%02X", value);
  return hex;
}

std::string requestName(unsigned request) {
  return nameOf(REQUESTS, std::size(REQUESTS), request);
}

std::string statusName(unsigned status) { return nameOf(STATUSES, std::size(STATUSES), status); }

uint8_t statusOf(const Text& status) {
  return status.empty() ? 0 : static_cast<uint8_t>(status[0]);
}

// Ends at once when the deadline has passed or a signal came, else after a
// short pause: ETIMEDOUT, EINTR or 0.
int pauseBeforeAsking(Deadline deadline) {
  const WaitOutcome wait = pauseUntil(Deadline::after(ASK_AGAIN_SECONDS).earlier(deadline));
  if (wait == WaitOutcome::SIGNALLED) return EINTR;
  return deadline.passed() ? ETIMEDOUT : 0;
}

}  // namespace

int UsbtmcChannel::configurationDescriptor(Text& descriptor, Deadline deadline) {
  descriptor.assign(DESCRIPTOR_BYTES, '\0');
  const int error = controlCalls_.request(STANDARD_DEVICE_IN, GET_DESCRIPTOR,
                                          CONFIGURATION_DESCRIPTOR, 0, descriptor, deadline);
  if (wireTracing()) {
    traceIoctl(USBTMC_IOCTL_CTRL_REQUEST,
               "GET_DESCRIPTOR configuration" +
                   (error == 0 ? " (" + std::to_string(descriptor.size()) + " bytes)" : ""),
               error);
  }
  return error;
}

int UsbtmcChannel::abortRequest(uint8_t request, uint8_t tag, uint8_t endpoint, Text& status,
                                Deadline deadline) {
  const bool initiate = request == USBTMC_REQUEST_INITIATE_ABORT_BULK_IN ||
                        request == USBTMC_REQUEST_INITIATE_ABORT_BULK_OUT;
  status.assign(initiate ? 2 : 8, '\0');
  const int error = controlCalls_.request(CLASS_ENDPOINT_IN, request, initiate ? tag : 0, endpoint,
                                          status, deadline);
  if (!wireTracing()) return error;
  char where[48];
  std::snprintf(where, sizeof where, " endpoint 0x%02X", static_cast<unsigned>(endpoint));
  std::string line = "USBTMC_IOCTL_CTRL_REQUEST " + requestName(request) +
                     (initiate ? " bTag " + std::to_string(tag) : "") + where;
  if (error != 0) {
    wireTrace("usbtmc", line + ": " + usbtmcErrorWords(error));
  } else {
    wireTrace("usbtmc", line + ": ok, " + statusName(statusOf(status)));
  }
  return error;
}

int UsbtmcChannel::drainBulkIn(Deadline deadline) {
  Text received;
  do {
    if (const int error = read(received, deadline)) return error;
  } while (received.size() == USBTMC_URB_BYTES);
  return 0;
}

int UsbtmcChannel::abortBulkIn(uint8_t tag, uint8_t bulkIn, Deadline deadline) {
  Text status;
  if (const int error =
          abortRequest(USBTMC_REQUEST_INITIATE_ABORT_BULK_IN, tag, bulkIn, status, deadline))
    return error;
  // Failed: nothing in progress and nothing queued, so nothing is left. Not
  // in progress: a transfer of another tag is in progress, or none is but
  // the Bulk-IN FIFO holds bytes; what the device has queued is read out,
  // so that the next run does not take it as its answer.
  if (statusOf(status) == USBTMC_STATUS_TRANSFER_NOT_IN_PROGRESS) return drainBulkIn(deadline);
  if (statusOf(status) != USBTMC_STATUS_SUCCESS) return 0;
  bool drain = true;
  for (;;) {
    if (drain) {
      if (const int error = drainBulkIn(deadline)) return error;
    }
    if (const int error =
            abortRequest(USBTMC_REQUEST_CHECK_ABORT_BULK_IN_STATUS, tag, bulkIn, status, deadline))
      return error;
    if (statusOf(status) == USBTMC_STATUS_SUCCESS) return 0;
    if (statusOf(status) != USBTMC_STATUS_PENDING) return EPROTO;
    // Pending with packets queued (bmAbortBulkIn D0): read them; else ask
    // again a little later.
    drain = status.size() > 1 && (static_cast<uint8_t>(status[1]) & 1) != 0;
    if (!drain) {
      if (const int error = pauseBeforeAsking(deadline)) return error;
    }
  }
}

int UsbtmcChannel::abortBulkOut(uint8_t tag, uint8_t bulkOut, Deadline deadline) {
  Text status;
  if (const int error =
          abortRequest(USBTMC_REQUEST_INITIATE_ABORT_BULK_OUT, tag, bulkOut, status, deadline))
    return error;
  if (statusOf(status) != USBTMC_STATUS_SUCCESS) return 0;
  for (;;) {
    if (const int error = abortRequest(USBTMC_REQUEST_CHECK_ABORT_BULK_OUT_STATUS, tag, bulkOut,
                                       status, deadline))
      return error;
    if (statusOf(status) == USBTMC_STATUS_SUCCESS) break;
    if (statusOf(status) != USBTMC_STATUS_PENDING) return EPROTO;
    if (const int error = pauseBeforeAsking(deadline)) return error;
  }
  const int error = controlCalls_.plain(USBTMC_IOCTL_CLEAR_OUT_HALT, deadline);
  if (wireTracing()) traceIoctl(USBTMC_IOCTL_CLEAR_OUT_HALT, "", error);
  return error;
}
