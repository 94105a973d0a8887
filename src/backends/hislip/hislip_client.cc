#include "backends/hislip/hislip_client.h"

#include <algorithm>
#include <cstring>

#include "backends/bus_codes.h"

using namespace hislip;

namespace {

// The longest that telling the server of a fatal error may take.
constexpr double FATAL_NOTICE_SECONDS = 0.1;
// The longest that the asynchronous channel may take to answer the status
// query that asks, after a read that timed out, whether the server is there.
constexpr double STATUS_PROBE_SECONDS = 0.1;

std::string fatalText(const Message& message) {
  std::string text = "FatalError " + std::to_string(message.header.control) + " (" +
                     std::string(fatalErrorName(message.header.control)) + ")";
  if (!message.payload.empty()) text += ": " + message.payload;
  return text;
}

// A read that timed out while the response's bytes were still coming says so.
BusOutcome timedOutReading(BusOutcome result, int64_t lastBytesNs, Deadline deadline) {
  if (result == BUS_E_TIMEOUT) result.stillSending = bytesStillCame(lastBytesNs, deadline);
  return result;
}

}  // namespace

// The channel's own words stay in the trace: the operator is told what the
// server did.
BusOutcome HislipClient::errorOf(const Outcome& outcome) {
  if (outcome.ok()) return BUS_OK;
  if (outcome.ended == Ended::TIMED_OUT) return BUS_E_TIMEOUT;
  // The server ends the session when its channels close.
  closeBoth();
  if (outcome.isSignalled()) return BUS_SIGNALLED;
  return {BUS_E_UNKNOWN, "the server closed the connection"};
}

BusOutcome HislipClient::closedBefore() {
  return {BUS_E_UNKNOWN, "the session was closed before"};
}

void HislipClient::closeBoth() {
  sync_->close();
  if (async_) async_->close();
  incoming_ = {};
}

BusOutcome HislipClient::send(HislipChannel& channel, TextView bytes, Deadline deadline) {
  const BusOutcome result = errorOf(channel.send(bytes, deadline));
  // Part of a message went out: the stream is out of step for good.
  if (!result.ok()) closeBoth();
  return result;
}

BusOutcome HislipClient::fatal(uint8_t code, TextView why) {
  BusOutcome failed(BUS_E_UNKNOWN, "the server sent " + std::string(why));
  const Text notice = encodeMessage(FATAL_ERROR, code, 0, why);
  if (!sync_->closed()) sync_->send(notice, Deadline::ofTimeout(FATAL_NOTICE_SECONDS));
  closeBoth();
  return failed;
}

BusOutcome HislipClient::fatalReceived(const Message& message) {
  closeBoth();
  return {BUS_E_UNKNOWN, "the server ended the session with " + fatalText(message)};
}

BusOutcome HislipClient::receiveHeader(HislipChannel& channel, Header& header, Deadline deadline) {
  if (channel.closed()) return closedBefore();
  if (BusOutcome result = errorOf(channel.fill(HEADER_SIZE, deadline)); !result.ok()) return result;
  const std::optional<Header> decoded = decodeHeader(channel.unread());
  if (!decoded) return fatal(FATAL_BAD_HEADER, "a message header without its prologue");
  if (decoded->payloadLength > MAXIMUM_MESSAGE_SIZE)
    return fatal(FATAL_UNIDENTIFIED, "a message larger than the maximum message size");
  channel.consume(HEADER_SIZE);
  header = *decoded;
  return BusOutcome();
}

// A timeout inside the payload would leave the header read and the rest
// not: control messages are small, so the whole message is awaited before
// any of it is taken.
BusOutcome HislipClient::receiveWhole(HislipChannel& channel, Message& message,
                               Deadline deadline) {
  if (channel.closed()) return closedBefore();
  if (BusOutcome result = errorOf(channel.fill(HEADER_SIZE, deadline)); !result.ok()) return result;
  const std::optional<Header> decoded = decodeHeader(channel.unread());
  const size_t room = HislipChannel::BUFFER_SIZE - HEADER_SIZE;
  if (decoded && decoded->payloadLength > room) {
    if (decoded->type == DATA || decoded->type == DATA_END) {
      // Data while a control message is awaited: its payload is dropped.
      Header header;
      if (BusOutcome result = receiveHeader(channel, header, deadline); !result.ok()) return result;
      message.header = header;
      message.payload.clear();
      return skipPayload(channel, header.payloadLength, deadline);
    }
    return fatal(FATAL_UNIDENTIFIED, "a control message larger than this client takes");
  }
  const size_t whole = HEADER_SIZE + (decoded ? static_cast<size_t>(decoded->payloadLength) : 0);
  if (BusOutcome result = errorOf(channel.fill(whole, deadline)); !result.ok()) return result;
  if (BusOutcome result = receiveHeader(channel, message.header, deadline); !result.ok()) return result;
  message.payload.assign(channel.unread(), static_cast<size_t>(message.header.payloadLength));
  channel.consume(message.payload.size());
  if (message.header.type == FATAL_ERROR) return fatalReceived(message);
  return BusOutcome();
}

BusOutcome HislipClient::skipPayload(HislipChannel& channel, uint64_t& length, Deadline deadline) {
  while (length > 0) {
    if (BusOutcome result = errorOf(channel.fill(1, deadline)); !result.ok()) return result;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(length, channel.available()));
    channel.consume(n);
    length -= n;
  }
  return BusOutcome();
}

// Whatever else comes on the asynchronous channel (a service request, an
// interrupted query) is of no use to this client and is passed over.
BusOutcome HislipClient::awaitAsync(uint8_t type, Message& message, Deadline deadline) {
  for (;;) {
    if (BusOutcome result = receiveWhole(*async_, message, deadline); !result.ok()) return result;
    if (message.header.type == type) return BusOutcome();
    if (message.header.type == ERROR) {
      return {BUS_E_UNKNOWN, "the server answered with Error " +
                                 std::to_string(message.header.control) + " (" +
                                 std::string(errorName(message.header.control)) + ")"};
    }
  }
}

// Error and FatalError on the synchronous channel; the text that comes with
// them is kept for the problem line, as much of it as is in.
BusOutcome HislipClient::errorReceived(const Header& header, Deadline deadline) {
  Message message{header, {}};
  const size_t length = static_cast<size_t>(header.payloadLength);
  if (BusOutcome result = errorOf(sync_->fill(length, deadline)); !result.ok()) return result;
  message.payload.assign(sync_->unread(), std::min(length, sync_->available()));
  sync_->consume(message.payload.size());
  if (header.type == FATAL_ERROR) return fatalReceived(message);
  BusOutcome answered(BUS_E_UNKNOWN, "the server answered with Error " +
                                        std::to_string(header.control) + " (" +
                                        std::string(errorName(header.control)) + ")");
  answered.add(message.payload);
  uint64_t rest = length - message.payload.size();
  skipPayload(*sync_, rest, deadline);
  return answered;
}

// A message of a type that this version does not know is passed over; the
// server hears of it as a non-fatal error. A server that sends them without
// reading our answers holds the send: that is a time-out.
BusOutcome HislipClient::refuseType(uint8_t type, Deadline deadline) {
  const uint8_t code = type >= FIRST_VENDOR_TYPE ? ERROR_UNRECOGNIZED_VENDOR_TYPE
                                                 : ERROR_UNRECOGNIZED_TYPE;
  return send(*sync_, encodeMessage(ERROR, code, 0), deadline);
}

bool HislipClient::stale(uint32_t messageId) const {
  if (!newestEnd_ || messageId == UNKNOWN_MESSAGE_ID) return false;
  const uint32_t age = *newestEnd_ - messageId;
  return age != 0 && age < 0x80000000u;
}

// A message whose header was taken stays in incoming_ until its payload is
// all taken or passed over, so that a time-out anywhere keeps the stream in
// step.
BusOutcome HislipClient::nextDataMessage(Deadline deadline) {
  for (;;) {
    if (incoming_.active) {
      if (incoming_.wanted && !stale(incoming_.messageId)) return BusOutcome();
      if (BusOutcome result = skipPayload(*sync_, incoming_.left, deadline); !result.ok()) return result;
      incoming_ = {};
    }
    Header header;
    if (BusOutcome result = receiveHeader(*sync_, header, deadline); !result.ok()) return result;
    if (header.type == FATAL_ERROR || header.type == ERROR) return errorReceived(header, deadline);
    if (header.type > LAST_MESSAGE_TYPE) {
      if (BusOutcome result = refuseType(header.type, deadline); !result.ok()) return result;
    }
    const bool data = header.type == DATA || header.type == DATA_END;
    incoming_ = {true, data, header.type, header.parameter, header.payloadLength};
  }
}

size_t HislipClient::takePayload(char* out, size_t room, const EnterRules& rules, bool& matched) {
  size_t n = static_cast<size_t>(
      std::min<uint64_t>({room, incoming_.left, static_cast<uint64_t>(sync_->available())}));
  matched = false;
  if (rules.matchEnabled) {
    const void* found = std::memchr(sync_->unread(), rules.matchCharacter, n);
    if (found != nullptr) {
      n = static_cast<size_t>(static_cast<const char*>(found) - sync_->unread()) + 1;
      matched = true;
    }
  }
  std::memcpy(out, sync_->unread(), n);
  sync_->consume(n);
  incoming_.left -= n;
  return n;
}

BusOutcome HislipClient::read(char* buffer, size_t count, const EnterRules& rules, size_t& stored,
                       int& termination, Deadline deadline) {
  stored = 0;
  termination = 0;
  int64_t lastBytesNs = 0;
  while (termination == 0 && stored < count) {
    if (BusOutcome result = nextDataMessage(deadline); !result.ok())
      return askedWhetherSilent(timedOutReading(result, lastBytesNs, deadline));
    if (incoming_.left > 0 && sync_->available() == 0) {
      if (BusOutcome result = errorOf(sync_->fill(1, deadline)); !result.ok())
        return askedWhetherSilent(timedOutReading(result, lastBytesNs, deadline));
    }
    bool matched = false;
    const size_t took = takePayload(buffer + stored, count - stored, rules, matched);
    if (took > 0) lastBytesNs = Deadline::nowNs();
    stored += took;
    if (matched) termination |= BUS_TERM_MATCH;
    if (incoming_.left > 0) continue;
    incoming_.active = false;
    if (incoming_.type == DATA_END || (stored == count && takeEmptyEnd())) {
      responseDelivered_ = true;
      if (rules.eoiEnabled) termination |= BUS_TERM_EOI;
    }
  }
  if (stored == count) termination |= BUS_TERM_COUNT;
  return BusOutcome();
}

// AsyncStatusQuery changes nothing at the instrument, and the asynchronous
// channel waits on nothing that the instrument does: any answer to it (its
// status, or an Error from a server that does not serve it) says that the
// server is there; none at all, that the server or the network went silent.
BusOutcome HislipClient::askedWhetherSilent(BusOutcome timedOut) {
  if (timedOut != BUS_E_TIMEOUT || !async_ || async_->closed()) return timedOut;
  const Deadline until = Deadline::after(STATUS_PROBE_SECONDS);
  const uint8_t control = responseDelivered_ ? RMT_DELIVERED : 0;
  responseDelivered_ = false;
  Message answer;
  BusOutcome probe = send(
      *async_, encodeMessage(ASYNC_STATUS_QUERY, control, nextId_ - MESSAGE_ID_STEP), until);
  if (probe.ok()) probe = awaitAsync(ASYNC_STATUS_RESPONSE, answer, until);
  if (probe.isSignalled()) return probe;
  if (probe != BUS_E_TIMEOUT) return timedOut;
  timedOut.stillSending = false;
  timedOut.happened = "the server or the network went silent";
  timedOut.add("no data came, nor an answer to AsyncStatusQuery on the asynchronous channel: "
               "check the network and that the host and its HiSLIP server run");
  return timedOut;
}

// A response may end with an empty DataEnd after the Data that carried its
// last byte. When that byte filled the input, the END belongs to it, as EOI
// would on a bus: it is taken with this input when it is in now, and never
// waited for.
bool HislipClient::takeEmptyEnd() {
  if (!sync_->fillNow(HEADER_SIZE)) return false;
  const std::optional<Header> next = decodeHeader(sync_->unread());
  if (!next || next->type != DATA_END || next->payloadLength != 0 || stale(next->parameter))
    return false;
  sync_->consume(HEADER_SIZE);  // a message received, like those of receiveHeader
  return true;
}

BusOutcome HislipClient::write(TextView bytes, bool end, Deadline deadline) {
  const size_t most = static_cast<size_t>(serverMaximum_);
  do {
    const TextView piece = bytes.substr(0, most);
    bytes.remove_prefix(piece.size());
    const bool last = end && bytes.empty();
    const uint8_t control = responseDelivered_ ? RMT_DELIVERED : 0;
    responseDelivered_ = false;
    if (last) newestEnd_ = nextId_;
    const BusOutcome result = send(*sync_, encodeMessage(last ? DATA_END : DATA, control, nextId_, piece),
                            deadline);
    nextId_ += MESSAGE_ID_STEP;
    if (!result.ok()) return result;
  } while (!bytes.empty());
  return BusOutcome();
}

BusOutcome HislipClient::awaitClearAcknowledge(Deadline deadline) {
  for (;;) {
    if (incoming_.active) {
      if (BusOutcome result = skipPayload(*sync_, incoming_.left, deadline); !result.ok()) return result;
      incoming_ = {};
    }
    Header header;
    if (BusOutcome result = receiveHeader(*sync_, header, deadline); !result.ok()) return result;
    if (header.type == FATAL_ERROR) return errorReceived(header, deadline);
    if (header.type == DEVICE_CLEAR_ACKNOWLEDGE) {
      overlapped_ = (header.control & OVERLAP_MODE) != 0;
      return skipPayload(*sync_, header.payloadLength, deadline);
    }
    incoming_ = {true, false, header.type, header.parameter, header.payloadLength};
  }
}

BusOutcome HislipClient::deviceClear(Deadline deadline) {
  if (sync_->closed()) return closedBefore();
  Message answer;
  BusOutcome result = send(*async_, encodeMessage(ASYNC_DEVICE_CLEAR, 0, 0), deadline);
  if (result.ok()) result = awaitAsync(ASYNC_DEVICE_CLEAR_ACKNOWLEDGE, answer, deadline);
  // Synchronized mode is asked for: the overlap bit is clear.
  if (result.ok()) result = send(*sync_, encodeMessage(DEVICE_CLEAR_COMPLETE, 0, 0), deadline);
  if (result.ok()) result = awaitClearAcknowledge(deadline);
  if (!result.ok()) return result;
  nextId_ = FIRST_MESSAGE_ID;
  newestEnd_.reset();
  responseDelivered_ = false;
  return BusOutcome();
}

BusOutcome HislipClient::remoteEnable(bool enable, Deadline deadline) {
  if (sync_->closed()) return closedBefore();
  Message answer;
  const uint32_t lastSent = nextId_ - MESSAGE_ID_STEP;
  BusOutcome result = send(*async_,
                    encodeMessage(ASYNC_REMOTE_LOCAL_CONTROL, enable ? REN_ENABLE : REN_DISABLE,
                                  lastSent),
                    deadline);
  if (result.ok()) result = awaitAsync(ASYNC_REMOTE_LOCAL_RESPONSE, answer, deadline);
  // A server that answers Error has no remote and local states to set:
  // there is nothing to enable, as on a bus without REN.
  return result == BUS_E_UNKNOWN && !sync_->closed() ? BusOutcome() : result;
}
