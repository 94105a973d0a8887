// A HiSLIP client session in synchronized mode, on its synchronous and
// asynchronous channels.
//
// Output goes out as Data messages, the last one DataEnd when the message
// ends there; each carries the next message id (the first after a device
// clear, then two more each time) and, on the first message after a whole
// response was taken, RMT-delivered. Input is taken from the response to the
// newest DataEnd: responses to older messages are dropped unread, as are
// Interrupted messages. Incoming messages are never held whole: the payload
// is taken as it arrives, so a message of any announced size costs no more
// memory than the channel's buffer. A message larger than the size this
// client announced, or a header that is not one, is a fatal error: the
// client says so with FatalError and closes both channels.
//
// Every call that waits takes a deadline and returns what it ended in:
// BUS_E_TIMEOUT when it passed (the stream stays in step: the next call goes
// on where this one stopped), BUS_E_UNKNOWN for an Error or FatalError from
// the server, a broken connection or a broken message, with the words of
// what the server did or said (an Error's or FatalError's text as it came,
// "the server closed the connection"). A server that keeps
// sending what this client passes over (Interrupted, empty or stale Data, a
// maker's own messages, service requests) is a server that does not answer:
// every loop asks the deadline and a signal on each message. When a signal
// cuts a wait short, both channels are closed (the server ends the session)
// and the call fails with BUS_SIGNALLED; the bus adapter ends the run.
//
// An input that fills its count with the last byte of a Data message takes
// an empty DataEnd that follows with it when that is already in (END with
// the count), without waiting for one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "backends/backend.h"
#include "backends/hislip/hislip_channel.h"
#include "backends/hislip/hislip_messages.h"
#include "runtime/text.h"

class HislipClient {
 public:
  // The largest payload that this client accepts, announced to the server.
  static constexpr uint64_t MAXIMUM_MESSAGE_SIZE = 1 << 20;

  // How an open went, beyond its client or problem.
  struct Opening {
    bool connected = false;  // the server took the synchronous channel's connection
    bool signalled = false;  // a signal cut a connect or a wait short (the channels closed)
    ConnectFailure failure = ConnectFailure::NONE;  // how connecting either channel failed
  };
  // Opens a session with the server's sub-address name; nullptr and a
  // one-line problem when none is made, and how it went in opening when
  // given.
  static std::unique_ptr<HislipClient> open(const std::string& host, uint16_t port,
                                            const std::string& name, Deadline deadline,
                                            std::string& problem, Opening* opening = nullptr);

  BusOutcome write(TextView bytes, bool end, Deadline deadline);
  // Up to count bytes of the response; termination as BusBackend::enter.
  BusOutcome read(char* buffer, size_t count, const EnterRules& rules, size_t& stored,
           int& termination, Deadline deadline);
  // AsyncDeviceClear, its acknowledgement, DeviceClearComplete and the
  // DeviceClearAcknowledge; the session then starts afresh.
  BusOutcome deviceClear(Deadline deadline);
  BusOutcome remoteEnable(bool enable, Deadline deadline);

  uint16_t serverVersion() const { return serverVersion_; }
  bool overlapped() const { return overlapped_; }

 private:
  HislipClient(std::unique_ptr<HislipChannel> sync, std::unique_ptr<HislipChannel> async)
      : sync_(std::move(sync)), async_(std::move(async)) {}

  // The message on the synchronous channel whose payload is being taken.
  struct Incoming {
    bool active = false;
    bool wanted = false;  // data, not a message passed over
    uint8_t type = 0;
    uint32_t messageId = 0;
    uint64_t left = 0;
  };

  BusOutcome initialize(const std::string& name, Deadline deadline, std::string& problem);
  BusOutcome initializeAsync(Deadline deadline, std::string& problem);
  // A whole small message (a control message, not data) from a channel.
  BusOutcome receiveWhole(HislipChannel& channel, hislip::Message& message, Deadline deadline);
  BusOutcome receiveHeader(HislipChannel& channel, hislip::Header& header, Deadline deadline);
  // The next message on the synchronous channel that belongs to the newest
  // response, its header taken.
  BusOutcome nextDataMessage(Deadline deadline);
  // Passes over length bytes, counting them off as they go.
  BusOutcome skipPayload(HislipChannel& channel, uint64_t& length, Deadline deadline);
  // Takes what is in of the current payload, up to room bytes.
  size_t takePayload(char* out, size_t room, const EnterRules& rules, bool& matched);
  BusOutcome awaitAsync(uint8_t type, hislip::Message& message, Deadline deadline);
  BusOutcome awaitClearAcknowledge(Deadline deadline);
  // A read that timed out, and whether the server still answers on the
  // asynchronous channel: said to be a silent server or network when not.
  BusOutcome askedWhetherSilent(BusOutcome timedOut);
  BusOutcome errorReceived(const hislip::Header& header, Deadline deadline);
  BusOutcome refuseType(uint8_t type, Deadline deadline);
  // An empty DataEnd of the newest response, when it is in now: taken.
  bool takeEmptyEnd();
  bool stale(uint32_t messageId) const;
  // The outcome of a wait as an adapter error number; a signal or a broken
  // connection closes both channels.
  BusOutcome errorOf(const Outcome& outcome);
  // A call on a session that an earlier failure closed.
  static BusOutcome closedBefore();
  BusOutcome fatal(uint8_t code, TextView why);
  BusOutcome fatalReceived(const hislip::Message& message);
  BusOutcome send(HislipChannel& channel, TextView bytes, Deadline deadline);
  void closeBoth();

  std::unique_ptr<HislipChannel> sync_;
  std::unique_ptr<HislipChannel> async_;
  uint16_t serverVersion_ = 0;
  uint16_t sessionId_ = 0;
  bool overlapped_ = false;
  uint64_t serverMaximum_ = MAXIMUM_MESSAGE_SIZE;
  uint32_t nextId_ = hislip::FIRST_MESSAGE_ID;
  std::optional<uint32_t> newestEnd_;  // the id of the newest DataEnd sent
  bool responseDelivered_ = false;     // a whole response was taken since the last message
  Incoming incoming_;
};
