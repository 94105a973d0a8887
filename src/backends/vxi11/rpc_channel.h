// An ONC RPC client over one TCP connection (record marking), on libtirpc's
// XDR. Unlike libtirpc's own client, every call is bounded as a whole: the
// deadline covers sending, waiting and reading the reply, however slowly a
// peer trickles its bytes, and a reply larger than the caller's bound is
// refused before it is read. A call that did not complete leaves the stream
// out of step, so the channel is closed and every later call fails; the
// exception is a call that was sent whole but whose reply a break or the
// deadline stopped waiting for: it stays in flight, so that the caller can
// abort it and read its reply (finishInFlight) before the next call. A call
// whose reply does not come even then is given up: later calls go out on
// the channel all the same, and its reply, should it come, is dropped.
//
// The bytes go through the back ends' byte stream (backends/byte_stream.h),
// and each call returns what it ended in with the stream's words or the
// channel's own. Every wait is the run's one wait (runtime/wait.h): a noted
// signal ends it
// as its deadline does, and a receive asks both on every pass, so that a
// peer that sends without end (endless empty fragments) is a peer that does
// not answer. In the ending after a signal only a further one counts, so the
// calls that leave the server go on until their own short deadline.
//
// A call costs, when nothing has to wait, one send and one receive: the
// call's record is encoded into a buffer that the channel keeps and goes out
// in one piece, and the reply is read in as large pieces as the socket
// gives, into the stream's buffer, and decoded where it lies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <rpc/rpc.h>

#include "backends/byte_stream.h"
#include "backends/host_connect.h"
#include "backends/tcp_connect.h"
#include "backends/vxi11/rpc_codec.h"
#include "runtime/outcome.h"

class RpcChannel {
 public:
  // Connects to host:port (backends/host_connect.h), bounded by the
  // deadline and traced. Gives nullptr and a one-line problem, and how it
  // failed in failure when asked, when no connection is made.
  static std::unique_ptr<RpcChannel> connect(const std::string& host, uint16_t port,
                                             RpcProgram program, Deadline deadline,
                                             std::string& problem,
                                             ConnectFailure* failure = nullptr);
  ~RpcChannel();
  RpcChannel(const RpcChannel&) = delete;
  RpcChannel& operator=(const RpcChannel&) = delete;

  // Sends procedure with args and decodes the reply into result, which the
  // caller releases with xdr_free whatever the outcome. The reply's record
  // may hold at most maxReply bytes. decodeResult reads from memory: it may
  // use xdr_getpos and xdr_setpos. What it ended in, in the words of the
  // trace: done; timed out or signalled (a call that was sent stays in
  // flight; a wait is said from the call's own start, and a call begun on
  // a deadline already passed says that it had no time); broken (the connection failed, closed or was closed before);
  // refused (a reply that is malformed, too large, rejected, not a success
  // or to another call: "a reply of more than 1024 bytes").
  Outcome call(uint32_t procedure, xdrproc_t encodeArgs, const void* args,
                  xdrproc_t decodeResult, void* result, size_t maxReply, Deadline deadline);

  bool broken() const { return stream_.closed(); }
  // A call was sent and its reply has not been read.
  bool inFlight() const { return inFlight_; }
  // Reads and drops the reply of the call in flight, within the deadline,
  // decoded into result first when decodeResult is given (as call's is).
  // A reply that does not come by the deadline is given up on (timed out);
  // one that is broken or malformed closes the channel. A signal leaves the
  // call in flight (signalled), to be finished later.
  Outcome finishInFlight(Deadline deadline, xdrproc_t decodeResult = nullptr,
                            void* result = nullptr);

 private:
  RpcChannel(int fd, RpcProgram program);
  Outcome exchange(uint32_t procedure, xdrproc_t encodeArgs, const void* args,
                      xdrproc_t decodeResult, void* result, size_t maxReply,
                      Deadline deadline);
  // The call's record, marked, in sending_; its length, or 0 when the
  // arguments cannot be encoded.
  size_t encodeCall(uint32_t xid, uint32_t procedure, xdrproc_t encodeArgs, void* args);
  bool encodeCallInto(size_t room, uint32_t xid, uint32_t procedure, xdrproc_t encodeArgs,
                      void* args, uint32_t& length);
  // One reply's record (all its fragments) of at most maxLength bytes; it
  // stays valid until the next receive.
  Outcome receiveRecord(size_t maxLength, Deadline deadline, const char*& record,
                        size_t& length);
  // The next record that is not the reply of a call given up on.
  Outcome receiveReply(size_t maxLength, Deadline deadline, const char*& record,
                       size_t& length);
  void skipEmptyFragments();

  ByteStream stream_;
  RpcProgram program_;
  uint32_t nextXid_;
  std::vector<char> sending_;
  // A reply of several fragments, put together; midRecord_ while its last
  // fragment has not come, so that a wait cut short goes on where it was.
  std::vector<char> assembled_;
  bool midRecord_ = false;
  bool inFlight_ = false;
  uint32_t inFlightXid_ = 0;
  size_t inFlightMaxReply_ = 0;
  // Calls given up on: their xids, and the largest reply one of them may have.
  std::vector<uint32_t> givenUp_;
  size_t givenUpMaxReply_ = 0;
};

// Asks the portmapper on host (TCP port 111) for the TCP port of a program.
// Gives nullopt and a one-line problem, with what to try, when there is no
// portmapper or the program is not registered with it; "start the
// portmapper" only where the host refused the connection. signalled, when
// given, says whether a signal cut the connect or GETPORT short.
std::optional<uint16_t> rpcLookUpPort(const std::string& host, RpcProgram program,
                                      Deadline deadline, std::string& problem,
                                      bool* signalled = nullptr);

// The generated XDR routines, as the call takes them.
template <typename T>
xdrproc_t xdrProc(bool_t (*routine)(XDR*, T*)) {
  return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(routine));
}
