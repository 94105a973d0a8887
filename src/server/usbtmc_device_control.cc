// The device's class requests on the control endpoint, one row each: what
// the host asks, to whom, and the answer of the data stage.
#include <linux/usb/tmc.h>

#include <cstdio>

#include "backends/bus_codes.h"
#include "backends/command_bytes.h"
#include "server/usbtmc_device.h"

namespace {

constexpr DeviceAddress INSTRUMENT = {1, -1};
constexpr uint8_t STATUS_INTERRUPT_IN_BUSY = 0x20;
constexpr unsigned char GTL = 0x01;  // go to local, to the listeners
constexpr unsigned char LLO = 0x11;  // local lockout, to every device
// bcdUSBTMC and bcdUSB488: 1.00.
constexpr uint8_t VERSION_LOW = 0x00, VERSION_HIGH = 0x01;
// The device's capabilities: it takes TermChar; the USB488 interface is
// 488.2 and takes REN_CONTROL, GO_TO_LOCAL and LOCAL_LOCKOUT; the device
// is RL1 (remote and local).
constexpr uint8_t DEVICE_TERM_CHAR = 0x01;
constexpr uint8_t USB488_INTERFACE = 0x04 | 0x02;
constexpr uint8_t USB488_DEVICE_RL1 = 0x02;

struct Name {
  unsigned value;
  const char* name;
};

constexpr Name STATUSES[] = {
    {USBTMC_STATUS_SUCCESS, "STATUS_SUCCESS"},
    {USBTMC_STATUS_PENDING, "STATUS_PENDING"},
    {USBTMC_STATUS_FAILED, "STATUS_FAILED"},
    {USBTMC_STATUS_TRANSFER_NOT_IN_PROGRESS, "STATUS_TRANSFER_NOT_IN_PROGRESS"},
    {STATUS_INTERRUPT_IN_BUSY, "STATUS_INTERRUPT_IN_BUSY"},
};

std::string statusName(uint8_t status) {
  for (const Name& known : STATUSES)
    if (known.value == status) return known.name;
  return "status " + std::to_string(status);
}

Text bytes(std::initializer_list<unsigned> values) {
  Text text;
  for (unsigned value : values) text += static_cast<char>(value);
  return text;
}

// A status and what follows it, then the 32-bit count of a check.
Text withCount(Text head, uint32_t count) {
  for (int i = 0; i < 4; ++i) head += static_cast<char>((count >> (8 * i)) & 0xFF);
  return head;
}

std::string stalledWords(const usb_ctrlrequest& setup) {
  char words[96];
  std::snprintf(words, sizeof words,
                "request 0x%02X 0x%02X wValue 0x%04X wIndex 0x%04X wLength %u: stalled",
                setup.bRequestType, setup.bRequest, setup.wValue, setup.wIndex, setup.wLength);
  return words;
}

}  // namespace

const UsbtmcDevice::ControlRequest UsbtmcDevice::CONTROL_REQUESTS[] = {
    {USBTMC_REQUEST_INITIATE_ABORT_BULK_OUT, USB_RECIP_ENDPOINT, USBTMC_BULK_OUT,
     "INITIATE_ABORT_BULK_OUT", &UsbtmcDevice::initiateAbortOut},
    {USBTMC_REQUEST_CHECK_ABORT_BULK_OUT_STATUS, USB_RECIP_ENDPOINT, USBTMC_BULK_OUT,
     "CHECK_ABORT_BULK_OUT_STATUS", &UsbtmcDevice::checkAbortOut},
    {USBTMC_REQUEST_INITIATE_ABORT_BULK_IN, USB_RECIP_ENDPOINT, USBTMC_BULK_IN,
     "INITIATE_ABORT_BULK_IN", &UsbtmcDevice::initiateAbortIn},
    {USBTMC_REQUEST_CHECK_ABORT_BULK_IN_STATUS, USB_RECIP_ENDPOINT, USBTMC_BULK_IN,
     "CHECK_ABORT_BULK_IN_STATUS", &UsbtmcDevice::checkAbortIn},
    {USBTMC_REQUEST_INITIATE_CLEAR, USB_RECIP_INTERFACE, 0, "INITIATE_CLEAR",
     &UsbtmcDevice::initiateClear},
    {USBTMC_REQUEST_CHECK_CLEAR_STATUS, USB_RECIP_INTERFACE, 0, "CHECK_CLEAR_STATUS",
     &UsbtmcDevice::checkClear},
    {USBTMC_REQUEST_GET_CAPABILITIES, USB_RECIP_INTERFACE, 0, "GET_CAPABILITIES",
     &UsbtmcDevice::capabilities},
    {USBTMC488_REQUEST_READ_STATUS_BYTE, USB_RECIP_INTERFACE, 0, "READ_STATUS_BYTE",
     &UsbtmcDevice::readStatusByte},
    {USBTMC488_REQUEST_REN_CONTROL, USB_RECIP_INTERFACE, 0, "REN_CONTROL",
     &UsbtmcDevice::renControl},
    {USBTMC488_REQUEST_GOTO_LOCAL, USB_RECIP_INTERFACE, 0, "GO_TO_LOCAL", &UsbtmcDevice::goToLocal},
    {USBTMC488_REQUEST_LOCAL_LOCKOUT, USB_RECIP_INTERFACE, 0, "LOCAL_LOCKOUT",
     &UsbtmcDevice::localLockout},
};

// The row of a class request from host to device, to the recipient and
// endpoint that the row names; nullptr for any other request.
const UsbtmcDevice::ControlRequest* UsbtmcDevice::findRequest(const usb_ctrlrequest& setup) {
  constexpr uint8_t CLASS_IN = USB_DIR_IN | USB_TYPE_CLASS;
  if ((setup.bRequestType & (USB_DIR_IN | USB_TYPE_MASK)) != CLASS_IN) return nullptr;
  for (const ControlRequest& known : CONTROL_REQUESTS) {
    if (known.request != setup.bRequest) continue;
    if ((setup.bRequestType & USB_RECIP_MASK) != known.recipient) return nullptr;
    if (known.recipient == USB_RECIP_ENDPOINT && setup.wIndex != known.endpoint) return nullptr;
    return &known;
  }
  return nullptr;
}

std::optional<Text> UsbtmcDevice::control(const usb_ctrlrequest& setup) {
  const ControlRequest* known = findRequest(setup);
  if (known == nullptr) {
    trace(stalledWords(setup));
    return std::nullopt;
  }
  bus_.setTimeout(FLUSH_SECONDS);  // the instrument answers at once, if at all
  answerWords_.clear();
  Text answer = (this->*known->answer)(setup.wValue);
  trace(known->name + answerWords_ + ": " + statusName(static_cast<uint8_t>(answer[0])) +
        answerAfterWords_);
  answerAfterWords_.clear();
  if (answer.size() > setup.wLength) answer.resize(setup.wLength);
  return answer;
}

Text UsbtmcDevice::capabilities(uint16_t) {
  Text answer(0x18, '\0');
  answer[0] = static_cast<char>(USBTMC_STATUS_SUCCESS);
  answer[2] = static_cast<char>(VERSION_LOW);
  answer[3] = static_cast<char>(VERSION_HIGH);
  answer[5] = static_cast<char>(DEVICE_TERM_CHAR);
  answer[12] = static_cast<char>(VERSION_LOW);
  answer[13] = static_cast<char>(VERSION_HIGH);
  answer[14] = static_cast<char>(USB488_INTERFACE);
  answer[15] = static_cast<char>(USB488_DEVICE_RL1);
  return answer;
}

uint8_t UsbtmcDevice::namedTag(uint16_t value) {
  answerWords_ = " bTag " + std::to_string(value & 0xFF);
  return static_cast<uint8_t>(value & 0xFF);
}

void UsbtmcDevice::endWithShortPacket(Ending& ending) {
  fetch_.reset();
  cancelQueued();
  queue({}, 0);
  inTag_.reset();
  ending.pending = true;
}

// Every transfer ends, what the instrument holds is cleared (SDC), and a
// Bulk-IN transfer that was going on is ended with a short packet.
Text UsbtmcDevice::initiateClear(uint16_t) {
  if (inProgress() || endpoints_.bulkInQueued()) endWithShortPacket(clear_);
  messages_.clear();
  fetch_.reset();
  in_.reset();
  endpoints_.restartBulkOut();
  address(Addressing::LISTEN);
  bus_.sendCommand(Text(1, static_cast<char>(ieee488::SDC)));
  return bytes({USBTMC_STATUS_SUCCESS});
}

Text UsbtmcDevice::checkClear(uint16_t) {
  if (!clear_.pending) return bytes({USBTMC_STATUS_SUCCESS, 0});
  return bytes({USBTMC_STATUS_PENDING, endpoints_.bulkInQueued() ? 1u : 0u});
}

Text UsbtmcDevice::initiateAbortIn(uint16_t value) {
  const uint8_t tag = namedTag(value);
  if (inTag_ && *inTag_ == tag) {
    abortIn_.tag = tag;
    abortIn_.bytes = inSent_;
    endWithShortPacket(abortIn_);
    return bytes({USBTMC_STATUS_SUCCESS, tag});
  }
  if (inTag_) return bytes({USBTMC_STATUS_TRANSFER_NOT_IN_PROGRESS, *inTag_});
  if (endpoints_.bulkInQueued()) return bytes({USBTMC_STATUS_TRANSFER_NOT_IN_PROGRESS, 0});
  return bytes({USBTMC_STATUS_FAILED, 0});
}

Text UsbtmcDevice::checkAbortIn(uint16_t) {
  if (!abortIn_.pending) return withCount(bytes({USBTMC_STATUS_SUCCESS, 0, 0, 0}), abortIn_.bytes);
  const unsigned queued = endpoints_.bulkInQueued() ? 1 : 0;
  return withCount(bytes({USBTMC_STATUS_PENDING, queued, 0, 0}), abortIn_.bytes);
}

Text UsbtmcDevice::initiateAbortOut(uint16_t value) {
  const uint8_t tag = namedTag(value);
  if (in_ && in_->tag == tag) {
    abortOutBytes_ = in_->received;
    in_.reset();
    endpoints_.restartBulkOut();
    return bytes({USBTMC_STATUS_SUCCESS, tag});
  }
  if (in_) return bytes({USBTMC_STATUS_TRANSFER_NOT_IN_PROGRESS, in_->tag});
  return bytes({USBTMC_STATUS_FAILED, 0});
}

Text UsbtmcDevice::checkAbortOut(uint16_t) {
  return withCount(bytes({USBTMC_STATUS_SUCCESS, 0, 0, 0}), abortOutBytes_);
}

// A serial poll of the instrument; its status byte goes out on interrupt-in.
Text UsbtmcDevice::readStatusByte(uint16_t value) {
  const uint8_t tag = namedTag(value & 0x7F);
  if (endpoints_.interruptQueued()) return bytes({STATUS_INTERRUPT_IN_BUSY, tag, 0});
  using namespace ieee488;
  bus_.sendCommand(bytes({UNL, OWN_LISTEN, SPE, TALK_BASE + INSTRUMENT.primary}));
  addressing_ = Addressing::NONE;
  char stb = 0;
  size_t stored = 0;
  int termination = 0;
  bus_.receiveData(&stb, 1, false, -1, stored, termination);
  bus_.sendCommand(bytes({SPD, UNT}));
  char words[48];
  std::snprintf(words, sizeof words, ", status byte 0x%02X on interrupt-in", static_cast<uint8_t>(stb));
  answerAfterWords_ = words;
  endpoints_.sendInterrupt(bytes({0x80u | tag, static_cast<uint8_t>(stb)}));
  return bytes({USBTMC_STATUS_SUCCESS, tag, 0});
}

Text UsbtmcDevice::renControl(uint16_t value) {
  const bool asserted = (value & 1) != 0;
  answerWords_ = asserted ? " 1" : " 0";
  bus_.remoteEnable(asserted);
  return bytes({USBTMC_STATUS_SUCCESS});
}

Text UsbtmcDevice::goToLocal(uint16_t) {
  address(Addressing::LISTEN);
  bus_.sendCommand(Text(1, static_cast<char>(GTL)));
  return bytes({USBTMC_STATUS_SUCCESS});
}

Text UsbtmcDevice::localLockout(uint16_t) {
  bus_.sendCommand(Text(1, static_cast<char>(LLO)));
  return bytes({USBTMC_STATUS_SUCCESS});
}
