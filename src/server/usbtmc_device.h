// A USBTMC USB488 device in front of the simulated bus and its instrument
// at primary address 1: messages in on bulk-out, replies out on bulk-in,
// class requests on the control endpoint, the status byte on interrupt-in.
// It knows nothing of FunctionFS: its endpoints are the
// UsbtmcDeviceEndpoints it is given, so that a test drives it with bytes
// in and reads bytes out. (The name is not UsbtmcEndpoints: that is the
// usbtmc back end's, and a program may hold both.)
// One caller at a time.
//
// Bulk-out: each transfer is a header and its data; bulkOutWanted() says
// how many bytes the next read should ask for, so that a read never runs
// into the next transfer (the host sends no short packet after a transfer
// that ends on a packet boundary). DEV_DEP_MSG_OUT addresses the
// instrument to listen and sends its bytes as they come, EOI on the last
// one with EOM (after the request before it, if that is still being
// answered). REQUEST_DEV_DEP_MSG_IN addresses it to talk and gathers up to
// TransferSize bytes (at most MAX_REPLY_BYTES, and replyAtMost when set),
// ended by EOI (then EOM), by TermChar when the request enables it, or by
// a pause of the instrument after some bytes; then DEV_DEP_MSG_IN goes out
// whole, with a zero-length packet after it when it ends on a packet
// boundary. TRIGGER and other messages are taken and do nothing. A
// header whose bTagInverse does not match its bTag halts bulk-out: where
// that transfer ends cannot be known, so none of its bytes may be read as
// the next header.
//
// A Bulk-IN transfer is in progress from its request until the endpoint
// has sent the whole reply (a controller with a FIFO may report a short
// one sent once it is in the FIFO, before the host reads it). A message
// that comes meanwhile ends it (its reply is taken back) unless hold is
// set; then the message is ignored until the host aborts the transfer or
// clears the device.
//
// Class requests (control()): GET_CAPABILITIES, INITIATE_CLEAR and
// CHECK_CLEAR_STATUS, the Bulk-OUT and Bulk-IN aborts and their checks,
// READ_STATUS_BYTE (a serial poll; the byte goes out on interrupt-in),
// REN_CONTROL, GO_TO_LOCAL, LOCAL_LOCKOUT; every other request stalls. An
// abort or a clear that ends a Bulk-IN transfer ends it with a
// zero-length packet, which its check reports pending until the host has
// read it.
//
// Each message header, class request and answer is a "USB ..." line of the
// bus trace, in bus order (SimulatedBus::traceUsb).
#pragma once

#include <linux/usb/ch9.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "backends/sim/simulated_bus.h"
#include "runtime/text.h"

// The endpoints as the device uses them; the FunctionFS function, or a
// test's recorder.
class UsbtmcDeviceEndpoints {
 public:
  virtual ~UsbtmcDeviceEndpoints() = default;
  // Queues one whole bulk-in transfer; an empty one is a zero-length packet.
  virtual void sendBulkIn(Text transfer) = 0;
  // Takes back every bulk-in transfer queued and not yet taken.
  virtual void cancelBulkIn() = 0;
  // Whether a bulk-in transfer is queued and not yet taken.
  virtual bool bulkInQueued() const = 0;
  virtual void sendInterrupt(Text packet) = 0;
  virtual bool interruptQueued() const = 0;
  // Drops what the bulk-out read in flight has of a transfer.
  virtual void restartBulkOut() = 0;
  // Halts bulk-out: the host's further packets are refused (STALL) until
  // it clears the halt (CLEAR_FEATURE, as after a clear or an abort).
  virtual void haltBulkOut() = 0;
  // The bulk endpoints' wMaxPacketSize now.
  virtual size_t packetBytes() const = 0;
};

struct UsbtmcDeviceOptions {
  unsigned tagOffset = 0;    // a reply's bTag is the request's plus this
  bool hold = false;         // an unfinished Bulk-IN transfer holds the device
  bool zlpAfterLast = true;  // a zero-length packet after a last reply on a boundary
  size_t replyAtMost = 0;    // a reply's bytes at most; 0: as many as asked
};

// Endpoint addresses as the control requests name them.
constexpr uint16_t USBTMC_BULK_OUT = 0x01;
constexpr uint16_t USBTMC_BULK_IN = 0x82;
constexpr uint16_t USBTMC_INTERRUPT_IN = 0x83;

class UsbtmcDevice {
 public:
  static constexpr size_t MAX_REPLY_BYTES = 64 * 1024;
  // How long the instrument may pause before what it sent goes out.
  static constexpr double FLUSH_SECONDS = 0.05;

  // wait is how the bus waits (SimulatedBus::setWait): false when cut short,
  // so that work() returns to its caller.
  UsbtmcDevice(SimulatedBus& bus, UsbtmcDeviceEndpoints& endpoints, UsbtmcDeviceOptions options,
               SimWait wait);

  // Bytes the next bulk-out read asks for, a multiple of packet.
  size_t bulkOutWanted(size_t packet) const;
  // What a bulk-out read gave; endsShort when it ended in a short packet.
  void takeBulkOut(TextView bytes, bool endsShort);
  // A class request: the bytes of its data stage (at most wLength), or
  // nullopt to stall it. wIndex names an endpoint by the addresses above.
  std::optional<Text> control(const usb_ctrlrequest& setup);
  // The oldest bulk-in transfer queued was sent (taken by the host, or by
  // the controller's FIFO).
  void bulkInTaken();
  // Whether there is bus work to do; work() does some of it and returns
  // when it is done or a wait of the bus was cut short.
  bool busy() const { return fetch_.has_value() || !messages_.empty(); }
  void work();
  // The host deconfigured the device, reset it or went away: every
  // transfer is forgotten.
  void reset();
  // A line of the trace.
  void trace(TextView words) { bus_.traceUsb(words); }

 private:
  struct Message {
    uint8_t id;
    uint8_t tag;
    uint32_t size;
    uint8_t attributes;
    uint8_t termChar;
    Text data;
  };
  struct InTransfer {  // the bulk-out transfer being read
    uint8_t id, tag;
    uint32_t size;
    uint8_t attributes;
    size_t rawTotal, rawReceived;  // header, data and alignment
    uint32_t received;             // data bytes
  };
  struct Fetch {
    uint8_t tag;  // the device's own, in its reply
    size_t want;
    int match;    // -1: none
    Text bytes;
    bool patient = false;  // waiting for the instrument as long as it takes
  };
  struct Ending {  // an abort or clear's zero-length packet, until taken
    bool pending = false;
    uint8_t tag = 0;
    uint32_t bytes = 0;
  };
  enum class Addressing { NONE, LISTEN, TALK };

  void startTransfer(TextView bytes);
  void takeData(TextView bytes);
  void accept(Message message);
  void deliver(const Message& message);
  void startFetch(const Message& message);
  void gather();
  void reply(bool endOfMessage, bool termChar);
  // A bulk-in transfer queued, dataBytes of it the message's.
  void queue(Text transfer, uint32_t dataBytes);
  void cancelQueued();
  void endBulkIn();
  bool inProgress() const { return inTag_.has_value(); }
  uint8_t deviceTag(uint8_t tag) const;
  void address(Addressing wanted);

  // Class requests (usbtmc_device_control.cc): one row each, whose
  // handler takes wValue and gives the data stage.
  struct ControlRequest {
    uint8_t request;
    uint8_t recipient;  // USB_RECIP_INTERFACE or USB_RECIP_ENDPOINT
    uint16_t endpoint;  // the one an endpoint's request must name
    const char* name;
    Text (UsbtmcDevice::*answer)(uint16_t value);
  };
  static const ControlRequest CONTROL_REQUESTS[];
  static const ControlRequest* findRequest(const usb_ctrlrequest& setup);
  Text capabilities(uint16_t);
  Text initiateClear(uint16_t);
  Text checkClear(uint16_t);
  Text initiateAbortIn(uint16_t value);
  Text checkAbortIn(uint16_t);
  Text initiateAbortOut(uint16_t value);
  Text checkAbortOut(uint16_t);
  Text readStatusByte(uint16_t value);
  Text renControl(uint16_t value);
  Text goToLocal(uint16_t);
  Text localLockout(uint16_t);
  // The bTag that wValue names, and its words for the trace line.
  uint8_t namedTag(uint16_t value);
  // Ends the Bulk-IN transfer in progress with a zero-length packet.
  void endWithShortPacket(Ending& ending);

  SimulatedBus& bus_;
  UsbtmcDeviceEndpoints& endpoints_;
  const UsbtmcDeviceOptions options_;
  std::optional<InTransfer> in_;
  std::deque<Message> messages_;   // taken, not yet served
  std::optional<Fetch> fetch_;
  std::optional<uint8_t> inTag_;   // the Bulk-IN transfer in progress
  uint32_t inSent_ = 0;            // its data bytes sent
  std::deque<uint32_t> queuedData_;  // of each bulk-in transfer queued, in order
  Ending abortIn_, clear_;
  uint32_t abortOutBytes_ = 0;
  Addressing addressing_ = Addressing::NONE;
  bool cutShort_ = false;  // the last bus wait ended early
  std::string answerWords_, answerAfterWords_;  // a request's trace line, around its status
};
