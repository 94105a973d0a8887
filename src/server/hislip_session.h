// The server side of one HiSLIP session in synchronized mode, over the
// simulated bus and its instrument at primary address 1: messages in,
// messages out, no sockets. A server owns the connections and hands each
// message from a client to its session; one caller at a time.
//
// Data and DataEnd go to the instrument as listener, EOI with the last byte
// of a DataEnd. After a DataEnd the instrument's response is fetched a
// message at a time by nextResponse(), each at most the smaller of the
// session's response size and the client's maximum message size, the last
// one DataEnd, all with the id of the DataEnd they answer. A new message
// ends the response, as the instrument drops its output then too; one that
// had begun to go out is Interrupted (and AsyncInterrupted). A device
// clear ends a response, clears the instrument (SDC) and starts afresh.
// A client that announced a maximum message size of 0 gets, for a response
// that has bytes, Error 4 (message too large) in its place.
// AsyncLock is answered with Error "unsupported".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "backends/hislip/hislip_messages.h"
#include "backends/sim/simulated_bus.h"

class HislipSession {
 public:
  static constexpr uint64_t MAXIMUM_MESSAGE_SIZE = 1 << 20;  // what a server takes, unless told
  static constexpr uint16_t PROTOCOL_VERSION = hislip::PROTOCOL_1_0;

  // maximum: the largest payload that this side takes, announced to the client.
  HislipSession(SimulatedBus& bus, uint16_t id, size_t responseSize,
                uint64_t maximum = MAXIMUM_MESSAGE_SIZE)
      : bus_(bus), id_(id), responseSize_(responseSize), maximum_(maximum) {}

  // The InitializeResponse to a client's Initialize: the lower of both
  // versions, synchronized mode preferred unless overlap.
  static hislip::Message answerInitialize(const hislip::Message& initialize, uint16_t sessionId,
                                          bool overlap = false);

  // A message from the client on either channel; what the session answers
  // is appended to sync and async.
  void onSync(const hislip::Message& message, std::vector<hislip::Message>& sync,
              std::vector<hislip::Message>& async);
  void onAsync(const hislip::Message& message, std::vector<hislip::Message>& async);

  // The next message of the response being sent; none when there is no
  // response, or when the bus gave nothing now (a stalled image, or a wait
  // cut short): the response goes on until endResponse, so the server
  // decides whether to ask again.
  std::optional<hislip::Message> nextResponse();
  void endResponse() { responding_ = false; }
  bool responding() const { return responding_; }
  uint64_t clientMaximum() const { return clientMaximum_; }
  uint16_t id() const { return id_; }

 private:
  void deliver(const hislip::Message& message);

  SimulatedBus& bus_;
  const uint16_t id_;
  const size_t responseSize_;
  const uint64_t maximum_;
  uint64_t clientMaximum_ = MAXIMUM_MESSAGE_SIZE;
  bool responding_ = false;
  bool responseSent_ = false;  // a message of the response went out
  bool talkAddressed_ = false;
  uint32_t responseId_ = 0;
};
