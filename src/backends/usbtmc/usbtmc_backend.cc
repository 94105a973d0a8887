// The bus back end for QVX_INTERFACE=usbtmc:/dev/usbtmcN and for VISA USB
// resource names: one USBTMC device, the instrument itself or a USB/GPIB
// adapter in front of it, through Linux's usbtmc driver.
//
// There is no bus to reset: IFC does nothing, and REN is the USB488 REN
// control where the device offers it (else nothing). DCL and SDC are the
// driver's device clear. Both wait for the device's control endpoint no
// longer than the operation's deadline, and a signal ends them, as every
// other wait. Output is DEV_DEP_MSG_OUT transfers, EOM on the last one when
// EOI is on. Input asks for what the count still allows and
// takes replies until the count, the match character or EOM (EOI); bytes of
// a reply beyond a match character are kept for the next input. Once a
// message has ended, nothing more is asked of the device until the next
// output: a request with nothing to answer would stay pending in the device
// and take its next message's first reply. A wait that gets no answer ends
// at the deadline, as on a bus; a signal ends it at once, the transfer in
// flight cancelled, and the adapter ends the run. A transfer so left with
// the device is aborted on it when the run ends, within a quarter of a
// second, so that the next run finds it ready. A device that is gone is
// said, with its node, in the outcome's words.
//
// Devices as found in the field: a reply whose bTag is not the request's
// (its bTagInverse consistent with it) is taken when it can only answer the
// one request outstanding, and a transfer left with such a device is
// aborted by the device's own bTag for it; and each request asks for a count whose whole
// reply cannot end on a packet boundary, so that a device that sends no
// zero-length packet there still completes the driver's read.
#include "backends/usbtmc/usbtmc_backend.h"

#include <fcntl.h>
#include <linux/usb/tmc.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "backends/bus_codes.h"
#include "backends/usbtmc/usbtmc_channel.h"
#include "backends/usbtmc/usbtmc_endpoints.h"
#include "backends/usbtmc/usbtmc_messages.h"
#include "backends/usbtmc/usbtmc_setting.h"
#include "backends/usbtmc/usbtmc_sysfs.h"
#include "backends/usbtmc/usbtmc_trace.h"
#include "runtime/side_output.h"
#include "runtime/wait.h"
#include "runtime/wire_trace.h"

namespace {

// The driver's USB488 capabilities word, where it offers REN control.
constexpr unsigned char REN_CAPABILITY = USBTMC488_CAPABILITY_REN_CONTROL;
// The asynchronous interface came with this API version of the driver.
constexpr unsigned ASYNC_API_VERSION = 2;
// The ending's share for aborting what a time-out or a break left.
constexpr double ENDING_SECONDS = 0.25;
// Without the endpoint's own packet size, the smallest a bulk endpoint has.
constexpr size_t SMALLEST_PACKET_BYTES = 8;

int busErrorOf(int error) {
  switch (error) {
    case 0:
      return BUS_OK;
    case ETIMEDOUT:
      return BUS_E_TIMEOUT;
    case EINTR:  // cut short by a signal: the adapter ends the run
      return BUS_SIGNALLED;
    case ENODEV:
    case ESHUTDOWN:
      return BUS_E_SELECT;
    case EBUSY:  // a control request the device never answered holds the node
      return BUS_E_TIMEOUT;
    default:
      return BUS_E_UNKNOWN;
  }
}

class UsbtmcBackend final : public BusBackend {
 public:
  UsbtmcBackend(std::unique_ptr<UsbtmcChannel> channel, std::string node,
                unsigned char capabilities, std::optional<UsbtmcEndpoints> endpoints,
                double timeoutSeconds)
      : channel_(std::move(channel)),
        node_(std::move(node)),
        capabilities_(capabilities),
        endpoints_(endpoints),
        timeoutSeconds_(timeoutSeconds) {}
  ~UsbtmcBackend() override { abortWhatWasLeft(); }

  BusOutcome reset() override;
  BusOutcome clearAll() override { return clear(); }
  BusOutcome clearDevice(DeviceAddress) override { return clear(); }
  BusOutcome output(std::optional<DeviceAddress> device, TextView bytes, bool eoiOnLast) override;
  EnterResult enter(std::optional<DeviceAddress> device, char* buffer, size_t count,
            const EnterRules& rules) override;

 private:
  BusOutcome clear();
  // Asks for up to count bytes and keeps the reply's bytes as pending_.
  BusOutcome request(size_t count, Deadline deadline);
  // The adapter error number for a driver's result, with words for the
  // operator when the device is gone.
  BusOutcome noted(int error);
  // Moves pending bytes into buffer; gives the termination bits (0: go on).
  int take(char* buffer, size_t count, const EnterRules& rules, size_t& stored);
  // One bulk-out transfer; its tag noted as left with the device when a
  // time-out or a signal ended it.
  int send(uint8_t tag, TextView message, Deadline deadline);
  // Whether a reply of another tag is taken, with its line in the trace.
  bool otherTagTaken(uint8_t asked, uint8_t got, bool alone);
  // The run is ending: the device's transfers that a time-out or a break
  // left are aborted, within the ending's share of time.
  void abortWhatWasLeft();
  // The bTag the device gives its Bulk-IN transfer for the request of that
  // tag: the request's, shifted as far as the last reply taken was from its
  // request's (a device that answers with tags of its own).
  uint8_t deviceTagFor(uint8_t requestTag) const;

  std::unique_ptr<UsbtmcChannel> channel_;
  std::string node_;
  unsigned char capabilities_;
  std::optional<UsbtmcEndpoints> endpoints_;
  double timeoutSeconds_;
  std::optional<uint8_t> leftIn_;   // a request whose reply has not come whole
  std::optional<uint8_t> leftOut_;  // a bulk-out transfer cut short
  BulkTags tags_;
  uint8_t replyShift_ = 0;  // the last reply's bTag less its request's, in 1..255
  Text pending_;              // bytes of the last reply not yet entered
  bool pendingEnds_ = false;  // the last reply carried EOM
  bool messageOver_ = false;  // EOM entered, no output since
};

BusOutcome UsbtmcBackend::noted(int error) {
  if (error != ENODEV && error != ESHUTDOWN) return busErrorOf(error);
  return {busErrorOf(error), "no USB device behind " + node_ + " any more (" +
                                 usbtmcErrorWords(error) + "): it was unplugged or switched off"};
}

// A pass of a loop that moves bytes: a signal or the deadline stops it.
static int passEnded(Deadline deadline) {
  const WaitOutcome pass = checkWait(deadline);
  if (pass == WaitOutcome::READY) return BUS_OK;
  return pass == WaitOutcome::SIGNALLED ? BUS_SIGNALLED : BUS_E_TIMEOUT;
}

BusOutcome UsbtmcBackend::reset() {
  if ((capabilities_ & REN_CAPABILITY) == 0) return BUS_OK;
  const int error = channel_->boundedControl(USBTMC488_IOCTL_REN_CONTROL, 1,
                                             Deadline::ofTimeout(timeoutSeconds_));
  return error == EINVAL ? BUS_OK : noted(error);
}

BusOutcome UsbtmcBackend::clear() {
  // The device clear ends every transfer the device holds.
  leftIn_.reset();
  leftOut_.reset();
  pending_.clear();
  pendingEnds_ = messageOver_ = false;
  return noted(channel_->boundedControl(USBTMC_IOCTL_CLEAR, std::nullopt,
                                        Deadline::ofTimeout(timeoutSeconds_)));
}

BusOutcome UsbtmcBackend::output(std::optional<DeviceAddress>, TextView bytes, bool eoiOnLast) {
  const Deadline deadline = Deadline::ofTimeout(timeoutSeconds_);
  messageOver_ = false;
  pending_.clear();
  pendingEnds_ = false;
  do {
    if (const int k = passEnded(deadline)) return k;
    const TextView piece = bytes.substr(0, USBTMC_MAX_OUT_BYTES);
    bytes.remove_prefix(piece.size());
    const uint8_t tag = tags_.next();
    const Text message = devDepMsgOut(tag, piece, eoiOnLast && bytes.empty());
    if (const int error = send(tag, message, deadline)) return noted(error);
  } while (!bytes.empty());
  return BUS_OK;
}

bool isCutShort(int error) { return error == ETIMEDOUT || error == EINTR; }

int UsbtmcBackend::send(uint8_t tag, TextView message, Deadline deadline) {
  const int error = channel_->write(message, deadline);
  if (isCutShort(error)) leftOut_ = tag;
  return error;
}

bool UsbtmcBackend::otherTagTaken(uint8_t asked, uint8_t got, bool alone) {
  if (wireTracing()) {
    wireTrace("usbtmc", "the reply's bTag " + std::to_string(got) + " differs from the request's " +
                            std::to_string(asked) +
                            (alone ? "; taken, as it can only answer that request"
                                   : "; refused, as another request was still unanswered"));
  }
  return alone;
}

BusOutcome UsbtmcBackend::request(size_t count, Deadline deadline) {
  const uint8_t tag = tags_.next();
  const size_t packet = endpoints_ ? endpoints_->inPacketBytes : SMALLEST_PACKET_BYTES;
  const uint32_t asked = requestCount(count, packet);
  const bool alone = !leftIn_;
  if (const int error = send(tag, requestDevDepMsgIn(tag, asked), deadline)) return noted(error);
  leftIn_ = tag;
  Text received;
  const int error = channel_->read(received, deadline);
  if (!isCutShort(error)) leftIn_.reset();
  if (error != 0) return noted(error);
  MsgIn reply;
  const ReplyCheck check = parseDevDepMsgIn(received, tag, asked, reply);
  if (check == ReplyCheck::REFUSED) return BUS_E_UNKNOWN;
  if (check == ReplyCheck::OTHER_TAG && !otherTagTaken(tag, reply.tag, alone)) return BUS_E_UNKNOWN;
  replyShift_ = static_cast<uint8_t>((reply.tag + 255 - tag) % 255);
  pending_.assign(reply.bytes);
  pendingEnds_ = reply.endOfMessage;
  // A device that answers at once with nothing, again and again, must not
  // keep the input past its time.
  const bool nothing = pending_.empty() && !pendingEnds_;
  return nothing && deadline.passed() ? BUS_E_TIMEOUT : BUS_OK;
}

int UsbtmcBackend::take(char* buffer, size_t count, const EnterRules& rules, size_t& stored) {
  size_t n = std::min(pending_.size(), count - stored);
  bool matched = false;
  if (rules.matchEnabled) {
    const size_t at = TextView(pending_).substr(0, n).find(static_cast<char>(rules.matchCharacter));
    if (at != TextView::npos) {
      n = at + 1;
      matched = true;
    }
  }
  pending_.copy(buffer + stored, n);
  pending_.erase(0, n);
  stored += n;
  const bool ended = pending_.empty() && pendingEnds_;
  if (ended) {
    messageOver_ = true;
    pendingEnds_ = false;
  }
  int bits = matched ? BUS_TERM_MATCH : 0;
  if (ended && rules.eoiEnabled) bits |= BUS_TERM_EOI;
  if (stored == count) bits |= BUS_TERM_COUNT;
  return bits;
}

EnterResult UsbtmcBackend::enter(std::optional<DeviceAddress>, char* buffer, size_t count,
                         const EnterRules& rules) {
  size_t stored = 0;
  int termination = 0;
  if (count == 0) {
    termination = BUS_TERM_COUNT;
    return {BUS_OK, stored, termination};
  }
  const Deadline deadline = Deadline::ofTimeout(timeoutSeconds_);
  for (;;) {
    if (pending_.empty()) {
      // A device that keeps answering holds off neither the deadline nor
      // a signal.
      if (const int k = passEnded(deadline)) return {k, stored, termination};
      const BusOutcome k = messageOver_ ? noted(channel_->idle(deadline))
                                        : request(count - stored, deadline);
      if (!k.ok()) return {k, stored, termination};
    }
    if (const int bits = take(buffer, count, rules, stored)) {
      termination = bits;
      return {BUS_OK, stored, termination};
    }
  }
}

void UsbtmcBackend::abortWhatWasLeft() {
  if (!leftIn_ && !leftOut_) return;
  if (!endpoints_) {
    if (wireTracing())
      wireTrace("usbtmc", "no abort of the transfer left: the device's bulk endpoints are not known");
    return;
  }
  // The ending's quarter second, less what its side output has already waited.
  const Deadline ending = endingStepDeadline(ENDING_SECONDS);
  int error = 0;
  if (leftOut_) error = channel_->abortBulkOut(*leftOut_, endpoints_->bulkOut, ending);
  if (leftIn_ && !isCutShort(error))
    channel_->abortBulkIn(deviceTagFor(*leftIn_), endpoints_->bulkIn, ending);
}

uint8_t UsbtmcBackend::deviceTagFor(uint8_t requestTag) const {
  const uint8_t tag = static_cast<uint8_t>((requestTag - 1 + replyShift_) % 255 + 1);
  if (tag != requestTag && wireTracing()) {
    wireTrace("usbtmc", "the transfer left answers the request of bTag " +
                            std::to_string(requestTag) + "; the device's own bTag for it is " +
                            std::to_string(tag) + ", as its last reply showed");
  }
  return tag;
}

struct OpenHint {
  int error;
  const char* what;
  const char* mend;
};

constexpr const char* PLUG_IN = "plug the instrument in and check its number with ls /dev/usbtmc*";
constexpr const char* GRANT_ACCESS =
    "give your user access with a udev rule such as SUBSYSTEM==\"usbmisc\", KERNEL==\"usbtmc*\", "
    "GROUP=\"plugdev\", MODE=\"0660\" and membership of that group (or run as root)";

constexpr OpenHint OPEN_HINTS[] = {
    {ENOENT, "no such device node", PLUG_IN},
    {ENXIO, "no device behind", PLUG_IN},
    {ENODEV, "no device behind", PLUG_IN},
    {EACCES, "no access to", GRANT_ACCESS},
    {EPERM, "no access to", GRANT_ACCESS},
};

std::string openProblem(const std::string& path, int error) {
  for (const OpenHint& hint : OPEN_HINTS)
    if (hint.error == error)
      return std::string(hint.what) + " " + path + " (" + usbtmcErrorWords(error) + "); " + hint.mend;
  return "cannot open " + path + " (" + usbtmcErrorWords(error) +
         "); check the device node and the instrument";
}

// The driver's API version, or a problem: a node that is not usbtmc at all
// knows no usbtmc ioctl (ENOTTY), a usbtmc driver refuses one it does not
// know (EBADRQC).
bool checkDriver(UsbtmcChannel& channel, const std::string& path, std::string& problem) {
  __u32 version = 0;
  const int error = channel.control(USBTMC_IOCTL_API_VERSION, &version);
  if (error == 0 && version >= ASYNC_API_VERSION) return true;
  if (error == 0 || error == EBADRQC) {
    problem = "the usbtmc driver of " + path +
              " is too old (no asynchronous I/O, API version 2); update the kernel";
  } else {
    problem = path + " is not a usbtmc device node (" + usbtmcErrorWords(error) +
              "); name the instrument's /dev/usbtmcN";
  }
  return false;
}

// The bulk endpoints, from the device's configuration descriptor and the
// node's interface number in sysfs; nothing when either cannot be had. The
// descriptor as the kernel keeps it in sysfs, else asked of the device;
// error is that request's: EINTR when a signal cut it short.
std::optional<UsbtmcEndpoints> endpointsOf(UsbtmcChannel& channel, const std::string& path,
                                           double timeoutSeconds, int& error) {
  error = 0;
  std::optional<Text> descriptor = usbtmcConfigurationDescriptor("/sys", path);
  if (!descriptor) {
    descriptor.emplace();
    error = channel.configurationDescriptor(*descriptor, Deadline::ofTimeout(timeoutSeconds));
    if (error != 0) return std::nullopt;
  }
  return parseEndpoints(*descriptor, usbtmcInterfaceNumber("/sys", path));
}

// A device whose control endpoint left the descriptor's request unanswered:
// the driver holds the node until the request ends, so it cannot be used.
std::string silentControlProblem(const std::string& path) {
  return "the device behind " + path +
         " does not answer on its control endpoint; unplug the instrument and plug it in "
         "again, or switch it off and on";
}

// The descriptor request is the open's one wait: a signal that cuts it short
// leaves the node unused, and it closes with the channel.
OpenedBackend openNode(const std::string& path, double timeoutSeconds) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return OpenedBackend::refused(openProblem(path, errno));
  auto channel = std::make_unique<UsbtmcChannel>(fd, timeoutSeconds);
  std::string problem;
  if (!checkDriver(*channel, path, problem)) return OpenedBackend::refused(std::move(problem));
  unsigned char capabilities = 0;
  if (channel->control(USBTMC488_IOCTL_GET_CAPS, &capabilities) != 0) capabilities = 0;
  int error = 0;
  const std::optional<UsbtmcEndpoints> endpoints =
      endpointsOf(*channel, path, timeoutSeconds, error);
  if (error == EINTR)
    return OpenedBackend::failed(true, "the configuration descriptor of " + path +
                                           " was not read: a signal cut the request short");
  if (channel->stuck()) return OpenedBackend::refused(silentControlProblem(path));
  return std::make_unique<UsbtmcBackend>(std::move(channel), path, capabilities, endpoints,
                                         timeoutSeconds);
}

}  // namespace

OpenedBackend openUsbtmcBackend(TextView setting, double timeoutSeconds) {
  std::string problem;
  const std::optional<UsbtmcSetting> parsed = parseUsbtmcSetting(setting, problem);
  if (!parsed) return OpenedBackend::refused(std::move(problem));
  if (parsed->node.empty())
    return openUsbtmcVisa(parsed->vendor, parsed->product, parsed->serial, parsed->interface,
                          timeoutSeconds);
  return openNode(parsed->node, timeoutSeconds);
}

OpenedBackend openUsbtmcVisa(unsigned vendor, unsigned product, TextView serial,
                             std::optional<unsigned> interface, double timeoutSeconds) {
  std::string problem;
  const auto path = findUsbtmcDevice("/sys", vendor, product, serial, interface, problem);
  if (!path) return OpenedBackend::refused(std::move(problem));
  return openNode(*path, timeoutSeconds);
}
