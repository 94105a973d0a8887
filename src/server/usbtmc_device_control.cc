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

struct Request {
  uint8_t request;
  uint8_t recipient;  // USB_RECIP_INTERFACE, or USB_RECIP_ENDPOINT
  uint16_t endpoint;  // the one an endpoint's request must name
  const char* name;
  bool namesTag;      // wValue holds a bTag
};

constexpr Request REQUESTS[] = {
    {USBTMC_REQUEST_INITIATE_ABORT_BULK_OUT, USB_RECIP_ENDPOINT, USBTMC_BULK_OUT,
     "INITIATE_ABORT_BULK_OUT", true},
    {USBTMC_REQUEST_CHECK_ABORT_BULK_OUT_STATUS, USB_RECIP_ENDPOINT, USBTMC_BULK_OUT,
     "CHECK_ABORT_BULK_OUT_STATUS", false},
    {USBTMC_REQUEST_INITIATE_ABORT_BULK_IN, USB_RECIP_ENDPOINT, USBTMC_BULK_IN,
     "INITIATE_ABORT_BULK_IN", true},
    {USBTMC_REQUEST_CHECK_ABORT_BULK_IN_STATUS, USB_RECIP_ENDPOINT, USBTMC_BULK_IN,
     "CHECK_ABORT_BULK_IN_STATUS", false},
    {USBTMC_REQUEST_INITIATE_CLEAR, USB_RECIP_INTERFACE, 0, "INITIATE_CLEAR", false},
    {USBTMC_REQUEST_CHECK_CLEAR_STATUS, USB_RECIP_INTERFACE, 0, "CHECK_CLEAR_STATUS", false},
    {USBTMC_REQUEST_GET_CAPABILITIES, USB_RECIP_INTERFACE, 0, "GET_CAPABILITIES", false},
    {USBTMC488_REQUEST_READ_STATUS_BYTE, USB_RECIP_INTERFACE, 0, "READ_STATUS_BYTE", true},
    {USBTMC488_REQUEST_REN_CONTROL, USB_RECIP_INTERFACE, 0, "REN_CONTROL", false},
    {USBTMC488_REQUEST_GOTO_LOCAL, USB_RECIP_INTERFACE, 0, "GO_TO_LOCAL", false},
    {USBTMC488_REQUEST_LOCAL_LOCKOUT, USB_RECIP_INTERFACE, 0, "LOCAL_LOCKOUT", false},
};

const Request* findRequest(const usb_ctrlrequest& setup) {
  const bool classIn = (setup.bRequestType & (USB_DIR_IN | USB_TYPE_MASK)) == (USB_DIR_IN | USB_TYPE_CLASS);
  if (!classIn) return nullptr;
  for (const Request& known : REQUESTS) {
    if (known.request != setup.bRequest) continue;
    if ((setup.bRequestType & USB_RECIP_MASK) != known.recipient) return nullptr;
    if (known.recipient == USB_RECIP_ENDPOINT && setup.wIndex != known.endpoint) return nullptr;
    return &known;
  }
  return nullptr;
}

std::string stalledWords(const usb_ctrlrequest& setup) {
  char words[96];
  std::snprintf(words, sizeof words,
                "request 0x%02X 0x%02X wValue 0x%04X wIndex 0x%04X wLength %u: stalled",
                setup.bRequestType, setup.bRequest, setup.wValue, setup.wIndex, setup.wLength);
  return words;
}

}  // namespace

std::optional<Text> UsbtmcDevice::control(const usb_ctrlrequest& setup) {
  const Request* known = findRequest(setup);
  if (known == nullptr) {
    trace(stalledWords(setup));
    return std::nullopt;
  }
  const uint8_t tag = static_cast<uint8_t>(setup.wValue & (known->request == USBTMC488_REQUEST_READ_STATUS_BYTE ? 0x7F : 0xFF));
  bus_.setTimeout(FLUSH_SECONDS);  // the instrument answers at once, if at all
  Text answer;
  switch (known->request) {
    case USBTMC_REQUEST_INITIATE_ABORT_BULK_OUT: answer = initiateAbortOut(tag); break;
    case USBTMC_REQUEST_CHECK_ABORT_BULK_OUT_STATUS: answer = checkAbortOut(); break;
    case USBTMC_REQUEST_INITIATE_ABORT_BULK_IN: answer = initiateAbortIn(tag); break;
    case USBTMC_REQUEST_CHECK_ABORT_BULK_IN_STATUS: answer = checkAbortIn(); break;
    case USBTMC_REQUEST_INITIATE_CLEAR: answer = initiateClear(); break;
    case USBTMC_REQUEST_CHECK_CLEAR_STATUS: answer = checkClear(); break;
    case USBTMC_REQUEST_GET_CAPABILITIES: answer = capabilities(); break;
    case USBTMC488_REQUEST_READ_STATUS_BYTE: answer = readStatusByte(tag); break;
    case USBTMC488_REQUEST_REN_CONTROL: answer = renControl((setup.wValue & 1) != 0); break;
    case USBTMC488_REQUEST_GOTO_LOCAL: answer = goToLocal(); break;
    default: answer = localLockout(); break;
  }
  std::string line = known->name;
  if (known->namesTag) line += " bTag " + std::to_string(tag);
  if (known->request == USBTMC488_REQUEST_REN_CONTROL) line += (setup.wValue & 1) ? " 1" : " 0";
  line += ": " + statusName(static_cast<uint8_t>(answer[0]));
  if (known->request == USBTMC488_REQUEST_READ_STATUS_BYTE && lastStatusByte_) {
    char stb[64];
    std::snprintf(stb, sizeof stb, ", status byte 0x%02X on interrupt-in", *lastStatusByte_);
    line += stb;
  }
  trace(line);
  if (answer.size() > setup.wLength) answer.resize(setup.wLength);
  return answer;
}

Text UsbtmcDevice::capabilities() {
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

void UsbtmcDevice::endWithShortPacket(Ending& ending) {
  fetch_.reset();
  cancelQueued();
  queue({}, 0);
  inTag_.reset();
  ending.pending = true;
}

// Every transfer ends, what the instrument holds is cleared (SDC), and a
// Bulk-IN transfer that was going on is ended with a short packet.
Text UsbtmcDevice::initiateClear() {
  if (inProgress() || endpoints_.bulkInQueued()) endWithShortPacket(clear_);
  messages_.clear();
  fetch_.reset();
  in_.reset();
  endpoints_.restartBulkOut();
  address(Addressing::LISTEN);
  bus_.sendCommand(Text(1, static_cast<char>(ieee488::SDC)));
  return bytes({USBTMC_STATUS_SUCCESS});
}

Text UsbtmcDevice::checkClear() {
  if (!clear_.pending) return bytes({USBTMC_STATUS_SUCCESS, 0});
  return bytes({USBTMC_STATUS_PENDING, endpoints_.bulkInQueued() ? 1u : 0u});
}

Text UsbtmcDevice::initiateAbortIn(uint8_t tag) {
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

Text UsbtmcDevice::checkAbortIn() {
  if (!abortIn_.pending) return withCount(bytes({USBTMC_STATUS_SUCCESS, 0, 0, 0}), abortIn_.bytes);
  const unsigned queued = endpoints_.bulkInQueued() ? 1 : 0;
  return withCount(bytes({USBTMC_STATUS_PENDING, queued, 0, 0}), abortIn_.bytes);
}

Text UsbtmcDevice::initiateAbortOut(uint8_t tag) {
  if (in_ && in_->tag == tag) {
    abortOutBytes_ = in_->received;
    in_.reset();
    endpoints_.restartBulkOut();
    return bytes({USBTMC_STATUS_SUCCESS, tag});
  }
  if (in_) return bytes({USBTMC_STATUS_TRANSFER_NOT_IN_PROGRESS, in_->tag});
  return bytes({USBTMC_STATUS_FAILED, 0});
}

Text UsbtmcDevice::checkAbortOut() {
  return withCount(bytes({USBTMC_STATUS_SUCCESS, 0, 0, 0}), abortOutBytes_);
}

// A serial poll of the instrument; its status byte goes out on interrupt-in.
Text UsbtmcDevice::readStatusByte(uint8_t tag) {
  lastStatusByte_.reset();
  if (endpoints_.interruptQueued()) return bytes({STATUS_INTERRUPT_IN_BUSY, tag, 0});
  using namespace ieee488;
  bus_.sendCommand(bytes({UNL, OWN_LISTEN, SPE, TALK_BASE + INSTRUMENT.primary}));
  addressing_ = Addressing::NONE;
  char stb = 0;
  size_t stored = 0;
  int termination = 0;
  bus_.receiveData(&stb, 1, false, -1, stored, termination);
  bus_.sendCommand(bytes({SPD, UNT}));
  lastStatusByte_ = static_cast<uint8_t>(stb);
  endpoints_.sendInterrupt(bytes({0x80u | tag, static_cast<uint8_t>(stb)}));
  return bytes({USBTMC_STATUS_SUCCESS, tag, 0});
}

Text UsbtmcDevice::renControl(bool asserted) {
  bus_.remoteEnable(asserted);
  return bytes({USBTMC_STATUS_SUCCESS});
}

Text UsbtmcDevice::goToLocal() {
  address(Addressing::LISTEN);
  bus_.sendCommand(Text(1, static_cast<char>(GTL)));
  return bytes({USBTMC_STATUS_SUCCESS});
}

Text UsbtmcDevice::localLockout() {
  bus_.sendCommand(Text(1, static_cast<char>(LLO)));
  return bytes({USBTMC_STATUS_SUCCESS});
}
