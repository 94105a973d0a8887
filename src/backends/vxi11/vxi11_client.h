// The core channel of a VXI-11 server, call by call. Each call returns what
// it ended in (Vxi11Outcome): the RPC's own failure (timed out when its
// deadline passed, signalled, or BUS_E_UNKNOWN with the words of a lost
// connection or of a reply that is malformed, to another call or claims
// too much: "device_read failed: connection closed by the server"), or the
// server's answer: its VXI-11 error, mapped to the adapter error number,
// and in words what the server answered ("the server answered VXI-11 error
// 23, abort"); the server's own I/O time-out is a time-out without words.
//
// A call is given the deadline of the bus operation it serves: the server is
// told what is left of it as io_timeout (never 0, which servers do not agree
// on), and the RPC may last a short margin longer so that the server's own
// time-out reply can still arrive; together they stay within a quarter of a
// second past the deadline.
//
// A call that a signal or its deadline cut short
// stays in flight: the call fails, and when its caller aborts it, before
// the next call, or when the client leaves at the end of the run,
// device_abort for its link goes out on the abort channel and the aborted
// call's reply is read, so that the core channel stays usable for
// destroy_link. A reply that does not come even then is given up on: the
// core channel goes on, and destroy_link still goes out. Leaving is bounded
// by its own short deadline; in the ending after a signal, only a further
// signal cuts it shorter.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "backends/backend.h"
#include "backends/vxi11/rpc_channel.h"
#include "backends/vxi11/vxi11_codes.h"
#include "runtime/text.h"

struct Vxi11Link {
  long id = 0;
  size_t maxRecvSize = 0;  // the most that one write may carry
};

// What may end a device_read besides its request size and END.
using Vxi11TermChar = std::optional<unsigned char>;

// What a call ended in, for the bus adapter, and whether the server
// answered it, with which VXI-11 error.
struct Vxi11Outcome : BusOutcome {
  Vxi11Outcome(int k = BUS_OK, std::string detail = {})  // NOLINT: as BusOutcome
      : BusOutcome(k, std::move(detail)) {}
  Ended rpc = Ended::DONE;      // how the RPC itself ended
  bool answered = false;        // the reply came: serverError is its error
  long serverError = VXI11_OK;  // the reply's error, when answered
  // The server answered with this error.
  bool answeredWith(long code) const { return answered && serverError == code; }
};

// A device_read answered with no data and no reason to end: the input
// neither ended nor moved on.
Vxi11Outcome vxi11ReadStandsStill();

class Vxi11Client {
 public:
  static constexpr double RPC_MARGIN_SECONDS = 0.15;
  // The most that leaving a call in flight, or closing the links, may take.
  static constexpr double LEAVE_SECONDS = 0.25;
  // The share of it that aborting a call in flight may take.
  static constexpr double ABORT_SECONDS = 0.1;

  // Connects to the core channel on host, on port or else on the port that
  // the host's portmapper gives. Gives nullptr and a one-line problem;
  // signalled, when given, says whether a signal cut it short; failure,
  // how connecting to the port failed (NONE: it did not).
  static std::unique_ptr<Vxi11Client> connect(const std::string& host, std::optional<uint16_t> port,
                                              Deadline deadline, std::string& problem,
                                              bool* signalled = nullptr,
                                              ConnectFailure* failure = nullptr);

  // The first link made also connects the abort channel on the port that
  // the server gives; a server without one is used without it.
  Vxi11Outcome createLink(const std::string& device, Vxi11Link& link, Deadline deadline);
  Vxi11Outcome destroyLink(const Vxi11Link& link, Deadline deadline);
  // One device_write of at most the link's maxRecvSize bytes; written is the
  // count that the server took.
  Vxi11Outcome write(const Vxi11Link& link, TextView bytes, bool end, size_t& written,
            Deadline deadline);
  // One device_read of requestSize bytes (at most what one reply may carry)
  // into buffer. A reply with more data than requested is refused and
  // nothing is stored. The server is asked to answer by answerBy (its
  // io_timeout), which is the call's deadline unless given earlier.
  Vxi11Outcome read(const Vxi11Link& link, char* buffer, size_t requestSize,
                    Vxi11TermChar termChar, size_t& stored, long& reason, Deadline deadline);
  Vxi11Outcome read(const Vxi11Link& link, char* buffer, size_t requestSize,
                    Vxi11TermChar termChar, size_t& stored, long& reason, Deadline deadline,
                    Deadline answerBy);
  Vxi11Outcome clear(const Vxi11Link& link, Deadline deadline);
  // device_docmd with 16-bit values, sent and read in network order.
  Vxi11Outcome docmd(const Vxi11Link& link, long command, TextView bytes, Deadline deadline);
  Vxi11Outcome docmdValue(const Vxi11Link& link, long command, int value, int& answer,
                          Deadline deadline);

  bool connected() const { return !channel_->broken(); }
  // A call that its deadline left in flight is aborted now, within until:
  // done when there is none, or when device_abort was answered or there is
  // no abort channel to ask; timed out, with words, when device_abort got
  // no answer either, so that neither channel of the server answers.
  Outcome abortLeftCall(Deadline until);
  // The run is ending: a call still in flight is aborted and its reply
  // read, within the share of until that aborting may take.
  void leave(Deadline until);

 private:
  Vxi11Client(std::unique_ptr<RpcChannel> channel, std::string host);
  // One call of the core channel on behalf of a link (-1: none yet).
  Outcome call(long lid, uint32_t procedure, xdrproc_t encodeArgs, const void* args,
               xdrproc_t decodeResult, void* result, size_t maxReply, Deadline deadline);
  // How aborting the call in flight went: the device_abort call, done when
  // none was made; and the aborted call's reply, signalled when a signal
  // left the call still in flight.
  struct Aborted {
    Outcome abort;
    Outcome late;
  };
  Aborted abortInFlight(Deadline until);
  void connectAbortChannel(uint16_t port, Deadline deadline);
  Vxi11Outcome docmdBytes(const Vxi11Link& link, long command, TextView bytes, long datasize,
                          Text& answer, Deadline deadline);

  std::unique_ptr<RpcChannel> channel_;
  std::unique_ptr<RpcChannel> abortChannel_;
  std::string host_;
  long inFlightLink_ = -1;
  uint32_t inFlightProcedure_ = 0;
};
