// The bus back end for QVX_INTERFACE=usbtmc:/dev/usbtmcN and for VISA USB
// resource names: one USBTMC device, the instrument itself or a USB/GPIB
// adapter in front of it, through Linux's usbtmc driver.
//
// There is no bus to reset: IFC does nothing, and REN is the USB488 REN
// control where the device offers it (else nothing). DCL and SDC are the
// driver's device clear. Output is DEV_DEP_MSG_OUT transfers, EOM on the
// last one when EOI is on. Input asks for what the count still allows and
// takes replies until the count, the match character or EOM (EOI); bytes of
// a reply beyond a match character are kept for the next input. Once a
// message has ended, nothing more is asked of the device until the next
// output: a request with nothing to answer would stay pending in the device
// and take its next message's first reply. A wait that gets no answer ends
// at the deadline, as on a bus.
#include "backends/usbtmc/usbtmc_backend.h"

#include <fcntl.h>
#include <linux/usb/tmc.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "backends/bus_codes.h"
#include "backends/usbtmc/usbtmc_channel.h"
#include "backends/usbtmc/usbtmc_messages.h"
#include "backends/usbtmc/usbtmc_sysfs.h"

namespace {

constexpr TextView SCHEME_PREFIX = "usbtmc:";
// The driver's USB488 capabilities word, where it offers REN control.
constexpr unsigned char REN_CAPABILITY = USBTMC488_CAPABILITY_REN_CONTROL;
// The asynchronous interface came with this API version of the driver.
constexpr unsigned ASYNC_API_VERSION = 2;

int busErrorOf(int error) {
  switch (error) {
    case 0:
      return BUS_OK;
    case ETIMEDOUT:
      return BUS_E_TIMEOUT;
    case ENODEV:
    case ESHUTDOWN:
      return BUS_E_SELECT;
    default:
      return BUS_E_UNKNOWN;
  }
}

class UsbtmcBackend final : public BusBackend {
 public:
  UsbtmcBackend(std::unique_ptr<UsbtmcChannel> channel, unsigned char capabilities,
                double timeoutSeconds)
      : channel_(std::move(channel)), capabilities_(capabilities), timeoutSeconds_(timeoutSeconds) {}

  int reset() override;
  int clearAll() override { return clear(); }
  int clearDevice(DeviceAddress) override { return clear(); }
  int output(std::optional<DeviceAddress> device, TextView bytes, bool eoiOnLast) override;
  EnterResult enter(std::optional<DeviceAddress> device, char* buffer, size_t count,
            const EnterRules& rules) override;

 private:
  int clear();
  // Asks for up to count bytes and keeps the reply's bytes as pending_.
  int request(size_t count, UsbtmcDeadline deadline);
  // Moves pending bytes into buffer; gives the termination bits (0: go on).
  int take(char* buffer, size_t count, const EnterRules& rules, size_t& stored);

  std::unique_ptr<UsbtmcChannel> channel_;
  unsigned char capabilities_;
  double timeoutSeconds_;
  BulkTags tags_;
  Text pending_;              // bytes of the last reply not yet entered
  bool pendingEnds_ = false;  // the last reply carried EOM
  bool messageOver_ = false;  // EOM entered, no output since
};

int UsbtmcBackend::reset() {
  if ((capabilities_ & REN_CAPABILITY) == 0) return BUS_OK;
  unsigned char on = 1;
  const int error = channel_->control(USBTMC488_IOCTL_REN_CONTROL, &on);
  return error == EINVAL ? BUS_OK : busErrorOf(error);
}

int UsbtmcBackend::clear() {
  pending_.clear();
  pendingEnds_ = messageOver_ = false;
  return busErrorOf(channel_->control(USBTMC_IOCTL_CLEAR, nullptr));
}

int UsbtmcBackend::output(std::optional<DeviceAddress>, TextView bytes, bool eoiOnLast) {
  const UsbtmcDeadline deadline = usbtmcDeadlineAfter(timeoutSeconds_);
  messageOver_ = false;
  pending_.clear();
  pendingEnds_ = false;
  do {
    const TextView piece = bytes.substr(0, USBTMC_MAX_OUT_BYTES);
    bytes.remove_prefix(piece.size());
    const Text message = devDepMsgOut(tags_.next(), piece, eoiOnLast && bytes.empty());
    if (const int error = channel_->write(message, deadline)) return busErrorOf(error);
  } while (!bytes.empty());
  return BUS_OK;
}

int UsbtmcBackend::request(size_t count, UsbtmcDeadline deadline) {
  const uint8_t tag = tags_.next();
  const auto asked = static_cast<uint32_t>(std::min(count, USBTMC_MAX_IN_BYTES));
  if (const int error = channel_->write(requestDevDepMsgIn(tag, asked), deadline))
    return busErrorOf(error);
  Text received;
  if (const int error = channel_->read(received, deadline)) return busErrorOf(error);
  MsgIn reply;
  if (!parseDevDepMsgIn(received, tag, asked, reply)) return BUS_E_UNKNOWN;
  pending_.assign(reply.bytes);
  pendingEnds_ = reply.endOfMessage;
  // A device that answers at once with nothing, again and again, must not
  // keep the input past its time.
  const bool nothing = pending_.empty() && !pendingEnds_;
  return nothing && usbtmcPassed(deadline) ? BUS_E_TIMEOUT : BUS_OK;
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
  const UsbtmcDeadline deadline = usbtmcDeadlineAfter(timeoutSeconds_);
  for (;;) {
    if (pending_.empty()) {
      const int k = messageOver_ ? busErrorOf(channel_->idle(deadline))
                                 : request(count - stored, deadline);
      if (k != BUS_OK) return {k, stored, termination};
    }
    if (const int bits = take(buffer, count, rules, stored)) {
      termination = bits;
      return {BUS_OK, stored, termination};
    }
  }
}

std::string errorWords(int error) {
  std::string words = std::strerror(error);
  if (!words.empty()) words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
  return "error " + std::to_string(error) + ": " + words;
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
      return std::string(hint.what) + " " + path + " (" + errorWords(error) + "); " + hint.mend;
  return "cannot open " + path + " (" + errorWords(error) +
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
    problem = path + " is not a usbtmc device node (" + errorWords(error) +
              "); name the instrument's /dev/usbtmcN";
  }
  return false;
}

std::unique_ptr<BusBackend> openNode(const std::string& path, double timeoutSeconds,
                                     std::string& problem) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    problem = openProblem(path, errno);
    return nullptr;
  }
  auto channel = std::make_unique<UsbtmcChannel>(fd);
  if (!checkDriver(*channel, path, problem)) return nullptr;
  unsigned char capabilities = 0;
  if (channel->control(USBTMC488_IOCTL_GET_CAPS, &capabilities) != 0) capabilities = 0;
  return std::make_unique<UsbtmcBackend>(std::move(channel), capabilities, timeoutSeconds);
}

}  // namespace

namespace {

// A number written in full: "0x0957" (hexadecimal) or "2" (decimal).
std::optional<unsigned> wholeNumber(TextView text, int base) {
  if (text.empty() || text.size() > 12) return std::nullopt;
  const std::string digits(text);
  char* end = nullptr;
  const unsigned long value = std::strtoul(digits.c_str(), &end, base);
  if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(digits.back())) ||
      value > 0xFFFFFFFFul)
    return std::nullopt;
  return static_cast<unsigned>(value);
}

// "usbtmc:VID::PID::SERIAL[::IFACE]", the form a VISA USB name is given to
// this back end in: the device found in sysfs by its ids.
std::unique_ptr<BusBackend> openDeviceByIds(TextView ids, double timeoutSeconds,
                                            std::string& problem) {
  std::vector<TextView> fields;
  for (size_t at = 0;;) {
    const size_t next = ids.find("::", at);
    fields.push_back(ids.substr(at, next == TextView::npos ? TextView::npos : next - at));
    if (next == TextView::npos) break;
    at = next + 2;
  }
  const auto vendor = fields.size() >= 3 ? wholeNumber(fields[0], 16) : std::nullopt;
  const auto product = fields.size() >= 3 ? wholeNumber(fields[1], 16) : std::nullopt;
  std::optional<unsigned> interface;
  if (fields.size() == 4) interface = wholeNumber(fields[3], 10);
  if (!vendor || !product || fields.size() > 4 || fields[2].empty() ||
      (fields.size() == 4 && !interface)) {
    problem = "no device named; set QVX_INTERFACE=usbtmc:/dev/usbtmcN or "
              "USB0::VID::PID::SERIAL::INSTR";
    return nullptr;
  }
  return openUsbtmcVisa(*vendor, *product, fields[2], interface, timeoutSeconds, problem);
}

}  // namespace

std::unique_ptr<BusBackend> openUsbtmcBackend(TextView setting, double timeoutSeconds,
                                              std::string& problem) {
  const TextView path = setting.substr(std::min(setting.size(), SCHEME_PREFIX.size()));
  if (setting.substr(0, SCHEME_PREFIX.size()) != SCHEME_PREFIX || path.empty()) {
    problem = "no device node named; set QVX_INTERFACE=usbtmc:/dev/usbtmcN";
    return nullptr;
  }
  if (path.front() != '/') return openDeviceByIds(path, timeoutSeconds, problem);
  return openNode(std::string(path), timeoutSeconds, problem);
}

std::unique_ptr<BusBackend> openUsbtmcVisa(unsigned vendor, unsigned product, TextView serial,
                                           std::optional<unsigned> interface,
                                           double timeoutSeconds, std::string& problem) {
  const auto path = findUsbtmcDevice("/sys", vendor, product, serial, interface, problem);
  if (!path) return nullptr;
  return openNode(*path, timeoutSeconds, problem);
}
