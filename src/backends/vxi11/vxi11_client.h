// The core channel of a VXI-11 server, call by call. Each call returns an
// adapter error number (BusErrorNumber): the RPC's own failure (BUS_E_TIMEOUT
// when its deadline passed, BUS_E_UNKNOWN for a lost connection or a reply
// that is malformed or claims too much) or the mapped VXI-11 error of the
// reply, whose code lastError() keeps.
//
// A call is given the deadline of the bus operation it serves: the server is
// told what is left of it as io_timeout (never 0, which servers do not agree
// on), and the RPC may last a short margin longer so that the server's own
// time-out reply can still arrive; together they stay within a quarter of a
// second past the deadline.
//
// A call that a signal (RpcOutcome::INTERRUPTED) or its deadline cut short
// stays in flight: the call fails, and before the next call, or when the
// client leaves at the end of the run, device_abort for its link goes out on
// the abort channel and the aborted call's reply is read, so that the core
// channel stays usable for destroy_link. Leaving is bounded by its own short
// deadline; in the ending after a signal, only a further signal cuts it
// shorter.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "backends/vxi11/rpc_channel.h"
#include "runtime/text.h"

struct Vxi11Link {
  long id = 0;
  size_t maxRecvSize = 0;  // the most that one write may carry
};

// What may end a device_read besides its request size and END.
using Vxi11TermChar = std::optional<unsigned char>;

class Vxi11Client {
 public:
  static constexpr double RPC_MARGIN_SECONDS = 0.15;
  // The most that leaving a call in flight, or closing the links, may take.
  static constexpr double LEAVE_SECONDS = 0.25;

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
  int createLink(const std::string& device, Vxi11Link& link, Deadline deadline);
  int destroyLink(const Vxi11Link& link, Deadline deadline);
  // One device_write of at most the link's maxRecvSize bytes; written is the
  // count that the server took.
  int write(const Vxi11Link& link, TextView bytes, bool end, size_t& written,
            Deadline deadline);
  // One device_read of requestSize bytes (at most what one reply may carry)
  // into buffer. A reply with more data than requested is refused and
  // nothing is stored. The server is asked to answer by answerBy (its
  // io_timeout), which is the call's deadline unless given earlier.
  int read(const Vxi11Link& link, char* buffer, size_t requestSize, Vxi11TermChar termChar,
           size_t& stored, long& reason, Deadline deadline);
  int read(const Vxi11Link& link, char* buffer, size_t requestSize, Vxi11TermChar termChar,
           size_t& stored, long& reason, Deadline deadline, Deadline answerBy);
  int clear(const Vxi11Link& link, Deadline deadline);
  // device_docmd with 16-bit values, sent and read in network order.
  int docmd(const Vxi11Link& link, long command, TextView bytes, Deadline deadline);
  int docmdValue(const Vxi11Link& link, long command, int value, int& answer,
                 Deadline deadline);

  long lastError() const { return lastError_; }
  // How the last call's RPC ended: OK when its reply came (lastError() then
  // holds its VXI-11 error).
  RpcOutcome lastOutcome() const { return lastOutcome_; }
  bool connected() const { return !channel_->broken(); }
  // The run is ending: a call still in flight is aborted and its reply
  // read, within until.
  void leave(Deadline until);

 private:
  Vxi11Client(std::unique_ptr<RpcChannel> channel, std::string host);
  // One call of the core channel on behalf of a link (-1: none yet).
  RpcOutcome call(long lid, uint32_t procedure, xdrproc_t encodeArgs, const void* args,
                  xdrproc_t decodeResult, void* result, size_t maxReply, Deadline deadline);
  // INTERRUPTED when a signal left the call still in flight.
  RpcOutcome abortInFlight(Deadline until);
  void connectAbortChannel(uint16_t port, Deadline deadline);
  int finish(RpcOutcome outcome, long error);
  int docmdBytes(const Vxi11Link& link, long command, TextView bytes, long datasize,
                 Text& answer, Deadline deadline);

  std::unique_ptr<RpcChannel> channel_;
  std::unique_ptr<RpcChannel> abortChannel_;
  std::string host_;
  long inFlightLink_ = -1;
  uint32_t inFlightProcedure_ = 0;
  long lastError_ = 0;
  RpcOutcome lastOutcome_ = RpcOutcome::OK;
};
