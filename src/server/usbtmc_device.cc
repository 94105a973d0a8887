// The device's bulk endpoints: transfers in, messages to the instrument,
// replies gathered from it and sent whole.
#include "server/usbtmc_device.h"

#include <algorithm>

#include "backends/bus_codes.h"
#include "backends/command_bytes.h"
#include "backends/usbtmc/usbtmc_messages.h"

namespace {

constexpr DeviceAddress INSTRUMENT = {1, -1};
constexpr uint8_t DEV_DEP_MSG_OUT = 1;
constexpr uint8_t REQUEST_DEV_DEP_MSG_IN = 2;
constexpr uint8_t VENDOR_SPECIFIC_OUT = 126;
constexpr uint8_t EOM = 0x01;
constexpr uint8_t TERM_CHAR = 0x02;  // enabled in a request; matched in a reply
// The most a bulk-out read asks for at once, a multiple of every packet size.
constexpr size_t MOST_READ_BYTES = 64 * 1024;

constexpr size_t HEADER_BYTES = USBTMC_HEADER_BYTES;

// Rounds up to a multiple of 4, as USBTMC pads its transfers: 17 gives 20, and 20 stays 20.
size_t aligned(size_t n) { return (n + 3) & ~size_t{3}; }
uint8_t byteAt(TextView bytes, size_t i) { return static_cast<uint8_t>(bytes[i]); }

// A DEV_DEP_MSG_IN header, whose MsgID is REQUEST_DEV_DEP_MSG_IN's.
Text replyHeader(uint8_t tag, uint32_t size, uint8_t attributes) {
  return usbtmcHeader(REQUEST_DEV_DEP_MSG_IN, tag, size, attributes);
}

struct MessageName {
  uint8_t id;
  const char* name;
};
constexpr MessageName BULK_OUT_NAMES[] = {
    {DEV_DEP_MSG_OUT, "DEV_DEP_MSG_OUT"},
    {REQUEST_DEV_DEP_MSG_IN, "REQUEST_DEV_DEP_MSG_IN"},
    {VENDOR_SPECIFIC_OUT, "VENDOR_SPECIFIC_OUT"},
    {127, "REQUEST_VENDOR_SPECIFIC_IN"},
    {128, "TRIGGER"},
};

std::string bulkOutName(uint8_t id) {
  for (const MessageName& known : BULK_OUT_NAMES)
    if (known.id == id) return known.name;
  return "MsgID " + std::to_string(id);
}

bool carriesData(uint8_t id) { return id == DEV_DEP_MSG_OUT || id == VENDOR_SPECIFIC_OUT; }

}  // namespace

UsbtmcDevice::UsbtmcDevice(SimulatedBus& bus, UsbtmcDeviceEndpoints& endpoints,
                           UsbtmcDeviceOptions options, SimWait wait)
    : bus_(bus), endpoints_(endpoints), options_(options) {
  // False from wait means that it was cut short by something else to serve, not that the deadline
  // passed. The note in cutShort_ lets gather() tell this from a real pause, as it meets both as
  // BUS_E_TIMEOUT.
  bus_.setWait([this, wait = std::move(wait)](Deadline deadline) {
    const bool whole = wait(deadline);
    if (!whole) cutShort_ = true;
    return whole;
  });
}

size_t UsbtmcDevice::bulkOutWanted(size_t packet) const {
  // Between transfers one packet is asked for, since its header tells how much follows. Within
  // one, the rest is rounded up to whole packets: 1012 bytes in all with 512 received leave 500,
  // so 512 are asked for.
  if (!in_ || packet == 0) return packet;
  const size_t rest = in_->rawTotal - in_->rawReceived;
  return std::min(MOST_READ_BYTES, (rest + packet - 1) / packet * packet);
}

void UsbtmcDevice::takeBulkOut(TextView bytes, bool endsShort) {
  if (!in_) {
    startTransfer(bytes);
  } else {
    in_->rawReceived += bytes.size();
    takeData(bytes);
  }
  // A short packet ends the transfer even if bytes are missing; the data that came has already
  // gone on, with EOM only if it was complete.
  if (in_ && (in_->rawReceived >= in_->rawTotal || endsShort)) {
    if (carriesData(in_->id) && in_->received < in_->size)
      trace(bulkOutName(in_->id) + " bTag " + std::to_string(in_->tag) + " ended after " +
            std::to_string(in_->received) + " of its " + std::to_string(in_->size) + " bytes");
    in_.reset();
  }
}

void UsbtmcDevice::startTransfer(TextView bytes) {
  if (bytes.size() < HEADER_BYTES) {
    trace("a bulk-out transfer of " + std::to_string(bytes.size()) +
          " bytes, too short for a header: ignored");
    return;
  }
  const uint8_t id = byteAt(bytes, 0), tag = byteAt(bytes, 1);
  if (byteAt(bytes, 2) != static_cast<uint8_t>(~tag)) {
    trace("a bulk-out header whose bTagInverse does not match bTag " + std::to_string(tag) +
          ": Bulk-OUT halted");
    endpoints_.haltBulkOut();
    return;
  }
  const uint32_t size = usbtmcTransferSize(bytes);
  const uint8_t attributes = byteAt(bytes, 8), termChar = byteAt(bytes, 9);
  std::string line = bulkOutName(id) + " bTag " + std::to_string(tag) + " size " +
                     std::to_string(size);
  if (carriesData(id) && (attributes & EOM)) line += " EOM";
  if (id == REQUEST_DEV_DEP_MSG_IN && (attributes & TERM_CHAR))
    line += " TermChar " + std::to_string(termChar);
  trace(line);
  // The size counts data without header or padding: 5 bytes make a raw total of 12 + 8 = 20. A
  // request is only its header, so its transfer ends with this packet.
  const size_t dataBytes = carriesData(id) ? aligned(size) : 0;
  in_ = InTransfer{id, tag, size, attributes, HEADER_BYTES + dataBytes, bytes.size(), 0};
  if (!carriesData(id)) return accept({id, tag, size, attributes, termChar, {}});
  takeData(bytes.substr(HEADER_BYTES));
}

// A piece of a DEV_DEP_MSG_OUT's data goes on at once, EOM with its last.
void UsbtmcDevice::takeData(TextView bytes) {
  const size_t take = std::min<size_t>(bytes.size(), in_->size - in_->received);
  in_->received += static_cast<uint32_t>(take);
  // Nothing left to take means padding, which is dropped. A size of 0 goes on, so that accept()
  // still sees the message.
  if (take == 0 && in_->size != 0) return;
  const bool last = in_->received == in_->size;
  const uint8_t attributes = last ? in_->attributes : 0;
  accept({in_->id, in_->tag, static_cast<uint32_t>(take), attributes, 0, Text(bytes.substr(0, take))});
}

void UsbtmcDevice::accept(Message message) {
  // A new message meets a reply under way: with hold it is dropped, otherwise the old reply is
  // given up and the message goes on.
  if (inProgress()) {
    if (options_.hold) {
      trace("ignored: the Bulk-IN transfer of bTag " + std::to_string(*inTag_) +
            " holds the device");
      return;
    }
    trace("the Bulk-IN transfer of bTag " + std::to_string(*inTag_) + " ends unfinished");
    endBulkIn();
  }
  // What the host wrote reaches the instrument before its next request on
  // any endpoint (a status byte, a clear) is answered.
  if (message.id == DEV_DEP_MSG_OUT && messages_.empty() && !fetch_) return deliver(message);
  // Requests wait here for work(), and data that arrives behind them waits too, which keeps the
  // host's order.
  messages_.push_back(std::move(message));
}

// Takes one step a call: an open fetch goes first, then the oldest message. Other kinds, such as
// TRIGGER, are taken off the queue and nothing more is done.
void UsbtmcDevice::work() {
  if (fetch_) return gather();
  if (messages_.empty()) return;
  const Message message = std::move(messages_.front());
  messages_.pop_front();
  if (message.id == DEV_DEP_MSG_OUT) deliver(message);
  if (message.id == REQUEST_DEV_DEP_MSG_IN) startFetch(message);
}

// Sends the addressing commands only on a change of direction; addressing_ remembers the last one
// sent.
void UsbtmcDevice::address(Addressing wanted) {
  if (addressing_ == wanted) return;
  bus_.sendCommand(wanted == Addressing::LISTEN ? listenAddressing(INSTRUMENT)
                                                : talkAddressing(INSTRUMENT));
  addressing_ = wanted;
}

void UsbtmcDevice::deliver(const Message& message) {
  // EOI travels with a byte: an empty end of message has nothing to mark.
  if (message.data.empty()) return;
  bus_.setTimeout(0);  // a slow bus paces the bytes; the instrument takes them
  address(Addressing::LISTEN);
  bus_.sendData(message.data, (message.attributes & EOM) != 0);
}

uint8_t UsbtmcDevice::deviceTag(uint8_t tag) const {
  // Keeps the tag within 1 to 255, never 0: tag 255 with offset 1 gives 255 % 255 + 1 = 1.
  return static_cast<uint8_t>((tag - 1 + options_.tagOffset) % 255 + 1);
}

void UsbtmcDevice::startFetch(const Message& request) {
  inTag_ = deviceTag(request.tag);
  inSent_ = 0;
  const int match = (request.attributes & TERM_CHAR) ? request.termChar : -1;
  // The smallest limit wins: with replyAtMost 100, a request for 1000 fetches 100 at most, and the
  // host has to ask again for the rest.
  size_t want = std::min<size_t>(request.size, MAX_REPLY_BYTES);
  if (options_.replyAtMost != 0) want = std::min(want, options_.replyAtMost);
  fetch_ = Fetch{*inTag_, want, match, {}};
}

// Until the count, EOI or the match character; a pause after some bytes
// sends them; a pause before any waits on for as long as it takes.
void UsbtmcDevice::gather() {
  Fetch& fetch = *fetch_;
  if (fetch.bytes.size() == fetch.want) return reply(false, false);
  bus_.setTimeout(fetch.patient ? 0 : FLUSH_SECONDS);
  address(Addressing::TALK);
  Text buffer(fetch.want - fetch.bytes.size(), '\0');
  size_t stored = 0;
  int termination = 0;
  cutShort_ = false;
  const int result = bus_.receiveData(buffer.data(), buffer.size(), true, fetch.match, stored,
                                      termination);
  // Bytes that came before a timeout or a cut are kept in the fetch, and the next call asks only
  // for the rest.
  fetch.bytes.append(buffer, 0, stored);
  if (result == BUS_OK)
    return reply((termination & BUS_TERM_EOI) != 0, (termination & BUS_TERM_MATCH) != 0);
  if (result != BUS_E_TIMEOUT) {
    fetch_.reset();  // nothing will come: the host's abort ends the transfer
    return;
  }
  // This was no pause of the instrument: the fetch stays as it is, and work() resumes it.
  if (cutShort_) return;
  if (!fetch.bytes.empty()) return reply(false, false);
  fetch.patient = true;
}

void UsbtmcDevice::reply(bool endOfMessage, bool termChar) {
  // fetch_ is emptied before sending, as bulkInTaken() lets go of inTag_ only when no fetch is
  // open.
  const Fetch fetch = std::move(*fetch_);
  fetch_.reset();
  const auto size = static_cast<uint32_t>(fetch.bytes.size());
  const uint8_t attributes = (endOfMessage ? EOM : 0) | (termChar ? TERM_CHAR : 0);
  Text transfer = replyHeader(fetch.tag, size, attributes) + fetch.bytes;
  transfer.resize(aligned(transfer.size()), '\0');
  const size_t packet = endpoints_.packetBytes();
  const bool onBoundary = packet != 0 && transfer.size() % packet == 0;
  // A transfer that fills its last packet does not show its end by itself: 12 + 500 bytes are
  // exactly one packet of 512. The option can leave out only the empty packet after a reply with
  // EOM.
  const bool zeroLength = onBoundary && (options_.zlpAfterLast || !endOfMessage);
  std::string line = "DEV_DEP_MSG_IN bTag " + std::to_string(fetch.tag) + " size " +
                     std::to_string(size) + (endOfMessage ? " EOM" : "") +
                     (termChar ? " TermChar" : "");
  if (onBoundary) line += zeroLength ? ", a zero-length packet after it" : ", no zero-length packet";
  trace(line);
  queue(std::move(transfer), size);
  if (zeroLength) queue({}, 0);
}

// Keeps queuedData_ in step with the endpoint's queue, one entry a transfer; a zero-length packet
// counts 0.
void UsbtmcDevice::queue(Text transfer, uint32_t dataBytes) {
  endpoints_.sendBulkIn(std::move(transfer));
  queuedData_.push_back(dataBytes);
}

// The front entry belongs to the transfer just taken, so inSent_ counts data bytes without header
// and padding. Once the endpoint's queue is empty, the tag is released unless a fetch is open, and
// an abort or clear is no longer pending.
void UsbtmcDevice::bulkInTaken() {
  if (!queuedData_.empty()) {
    inSent_ += queuedData_.front();
    queuedData_.pop_front();
  }
  if (endpoints_.bulkInQueued()) return;
  if (!fetch_) inTag_.reset();
  abortIn_.pending = false;
  clear_.pending = false;
}

void UsbtmcDevice::endBulkIn() {
  fetch_.reset();
  cancelQueued();
  inTag_.reset();
}

void UsbtmcDevice::cancelQueued() {
  endpoints_.cancelBulkIn();
  queuedData_.clear();
}

// Forgets the state without calling the endpoints, unlike cancelQueued(). addressing_ stays, since
// the bus is not touched here.
void UsbtmcDevice::reset() {
  in_.reset();
  messages_.clear();
  fetch_.reset();
  inTag_.reset();
  queuedData_.clear();
  abortIn_ = clear_ = Ending{};
}
