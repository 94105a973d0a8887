#include "backends/vxi11/vxi11_client.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "backends/bus_codes.h"
#include "backends/vxi11/vxi11_codes.h"
#include "backends/vxi11/vxi11_read_reply.h"
#include "backends/vxi11/vxi11_trace.h"
#include "runtime/wire_trace.h"
#include "vxi11_protocol.h"

namespace {

constexpr RpcProgram CORE_CHANNEL = {DEVICE_CORE, DEVICE_CORE_VERSION};
constexpr RpcProgram ABORT_CHANNEL = {DEVICE_ASYNC, DEVICE_ASYNC_VERSION};
// The largest reply record of a call without bulk data, and the room that a
// device_read reply needs beside its data.
constexpr size_t SMALL_REPLY_BOUND = 1024;
constexpr size_t READ_REPLY_OVERHEAD = 256;
constexpr unsigned long IO_TIMEOUT_FOR_EVER = 0xFFFFFFFFul;
// What is sent once the deadline has passed: the call may still find its
// answer waiting, and a time-out of 0 means different things to different
// servers.
constexpr long long IO_TIMEOUT_RUN_DOWN = 1;

// A decoded result, released with its XDR routine however the call ended.
template <typename T>
struct XdrResult {
  explicit XdrResult(bool_t (*routine)(XDR*, T*)) : proc(xdrProc(routine)) {}
  ~XdrResult() { ::xdr_free(proc, reinterpret_cast<char*>(&value)); }
  XdrResult(const XdrResult&) = delete;
  XdrResult& operator=(const XdrResult&) = delete;
  xdrproc_t proc;
  T value{};
};

unsigned long ioTimeoutMillis(Deadline deadline) {
  if (deadline.isForEver()) return IO_TIMEOUT_FOR_EVER;
  return static_cast<unsigned long>(
      std::clamp<long long>(deadline.pollMillis(), IO_TIMEOUT_RUN_DOWN,
                            static_cast<long long>(IO_TIMEOUT_FOR_EVER - 1)));
}

Deadline rpcDeadline(Deadline deadline) {
  return deadline.plus(Vxi11Client::RPC_MARGIN_SECONDS);
}

// What a call ended in: the server's answer, with its error in words but
// for its own I/O time-out (a wait that ran out, as ours would have); or
// the RPC's failure, a time-out or a signal as it is, any other with its
// words.
Vxi11Outcome finish(uint32_t procedure, const Outcome& rpc, long error) {
  if (rpc.ok()) {
    Vxi11Outcome answer(vxi11BusError(error));
    answer.answered = true;
    answer.serverError = error;
    if (error != VXI11_OK && error != VXI11_IO_TIMEOUT)
      answer.happened = "the server answered " + vxi11ErrorWords(error);
    return answer;
  }
  Vxi11Outcome failed = rpc.isSignalled()               ? Vxi11Outcome(BUS_SIGNALLED)
                        : rpc.ended == Ended::TIMED_OUT ? Vxi11Outcome(BUS_E_TIMEOUT)
                                                        : Vxi11Outcome(BUS_E_UNKNOWN,
                                                                       std::string(vxi11ProcedureName(procedure)) +
                                                                           " failed: " + rpc.words);
  failed.rpc = rpc.ended;
  return failed;
}

// A reply that claims more than the call allowed.
Vxi11Outcome claimsTooMuch(uint32_t procedure, size_t claimed, size_t allowed) {
  return {BUS_E_UNKNOWN, std::string(vxi11ProcedureName(procedure)) + " failed: a reply of " +
                             std::to_string(claimed) + " bytes, more than the " +
                             std::to_string(allowed) + " asked for"};
}

Device_GenericParms genericParms(const Vxi11Link& link, Deadline deadline) {
  Device_GenericParms parms{};
  parms.lid = link.id;
  parms.io_timeout = ioTimeoutMillis(deadline);
  return parms;
}

}  // namespace

Vxi11Outcome vxi11ReadStandsStill() {
  return {BUS_E_UNKNOWN, "device_read failed: a reply without data that did not end the input"};
}

std::unique_ptr<Vxi11Client> Vxi11Client::connect(const std::string& host,
                                                  std::optional<uint16_t> port, Deadline deadline,
                                                  std::string& problem, bool* signalled,
                                                  ConnectFailure* failure) {
  if (!port) port = rpcLookUpPort(host, CORE_CHANNEL, deadline, problem, signalled);
  if (!port) return nullptr;
  ConnectFailure unasked = ConnectFailure::NONE;
  ConnectFailure& made = failure != nullptr ? *failure : unasked;
  auto channel = RpcChannel::connect(host, *port, CORE_CHANNEL, deadline, problem, &made);
  if (signalled != nullptr) *signalled = made == ConnectFailure::SIGNALLED;
  if (!channel) return nullptr;
  return std::unique_ptr<Vxi11Client>(new Vxi11Client(std::move(channel), host));
}

Vxi11Client::Vxi11Client(std::unique_ptr<RpcChannel> channel, std::string host)
    : channel_(std::move(channel)), host_(std::move(host)) {}

Outcome Vxi11Client::call(long lid, uint32_t procedure, xdrproc_t encodeArgs, const void* args,
                          xdrproc_t decodeResult, void* result, size_t maxReply,
                          Deadline deadline) {
  // An earlier call that timed out is left first, within this call's
  // deadline; a signal during that leaves it for the run's end.
  if (Aborted left = abortInFlight(deadline.earlier(Deadline::after(LEAVE_SECONDS)));
      left.late.isSignalled())
    return left.late;
  inFlightLink_ = lid;
  inFlightProcedure_ = procedure;
  const Outcome outcome =
      channel_->call(procedure, encodeArgs, args, decodeResult, result, maxReply, deadline);
  if (wireTracing()) traceVxi11Call(procedure, args, result, outcome);
  return outcome;
}

// A create_link cannot be aborted (it has no link yet): its reply is only
// awaited.
Vxi11Client::Aborted Vxi11Client::abortInFlight(Deadline until) {
  Aborted aborted;
  if (!channel_->inFlight()) return aborted;
  if (abortChannel_ && inFlightLink_ >= 0) {
    Device_Link lid = inFlightLink_;
    XdrResult<Device_Error> reply(xdr_Device_Error);
    aborted.abort = abortChannel_->call(device_abort, xdrProc(xdr_Device_Link), &lid, reply.proc,
                                        &reply.value, SMALL_REPLY_BOUND, until);
    if (wireTracing()) traceVxi11Call(device_abort, &lid, &reply.value, aborted.abort);
  }
  Vxi11LateReply late{inFlightProcedure_};
  aborted.late = channel_->finishInFlight(until, xdrProc(decodeVxi11LateReply), &late);
  if (wireTracing()) traceVxi11LateReply(late, aborted.late);
  return aborted;
}

Outcome Vxi11Client::abortLeftCall(Deadline until) {
  if (!channel_->inFlight()) return Outcome::done();
  const uint32_t procedure = inFlightProcedure_;
  const Aborted aborted = abortInFlight(until);
  if (aborted.late.isSignalled()) return aborted.late;
  if (aborted.abort.ended != Ended::TIMED_OUT) return Outcome::done();
  return Outcome::failed(Ended::TIMED_OUT, 0,
                         std::string(vxi11ProcedureName(procedure)) +
                             " got no reply, nor device_abort on the abort channel");
}

void Vxi11Client::leave(Deadline until) {
  abortInFlight(until.earlier(Deadline::after(ABORT_SECONDS)));
}

void Vxi11Client::connectAbortChannel(uint16_t port, Deadline deadline) {
  if (abortChannel_ || port == 0) return;
  std::string ignored;
  abortChannel_ = RpcChannel::connect(host_, port, ABORT_CHANNEL,
                                      deadline.earlier(Deadline::after(LEAVE_SECONDS)), ignored);
}

Vxi11Outcome Vxi11Client::createLink(const std::string& device, Vxi11Link& link,
                                      Deadline deadline) {
  Create_LinkParms parms{};
  parms.clientId = static_cast<long>(::getpid());
  parms.device = const_cast<char*>(device.c_str());
  XdrResult<Create_LinkResp> reply(xdr_Create_LinkResp);
  const Outcome outcome =
      call(-1, create_link, xdrProc(xdr_Create_LinkParms), &parms, reply.proc, &reply.value,
           SMALL_REPLY_BOUND, rpcDeadline(deadline));
  link.id = reply.value.lid;
  // Our encoder takes no more than this in one call, whatever the server takes.
  link.maxRecvSize = std::min<size_t>(reply.value.maxRecvSize, VXI11_MAX_DATA);
  Vxi11Outcome result = finish(create_link, outcome, reply.value.error);
  if (result.ok()) connectAbortChannel(reply.value.abortPort, deadline);
  return result;
}

Vxi11Outcome Vxi11Client::destroyLink(const Vxi11Link& link, Deadline deadline) {
  Device_Link lid = link.id;
  XdrResult<Device_Error> reply(xdr_Device_Error);
  const Outcome outcome = call(link.id, destroy_link, xdrProc(xdr_Device_Link), &lid, reply.proc,
                               &reply.value, SMALL_REPLY_BOUND, deadline);
  return finish(destroy_link, outcome, reply.value.error);
}

Vxi11Outcome Vxi11Client::write(const Vxi11Link& link, TextView bytes, bool end, size_t& written,
                       Deadline deadline) {
  written = 0;
  Device_WriteParms parms{};
  parms.lid = link.id;
  parms.io_timeout = ioTimeoutMillis(deadline);
  parms.flags = end ? VXI11_FLAG_END : 0;
  parms.data.data_len = static_cast<u_int>(bytes.size());
  parms.data.data_val = const_cast<char*>(bytes.data());
  XdrResult<Device_WriteResp> reply(xdr_Device_WriteResp);
  const Outcome outcome =
      call(link.id, device_write, xdrProc(xdr_Device_WriteParms), &parms, reply.proc,
           &reply.value, SMALL_REPLY_BOUND, rpcDeadline(deadline));
  const Vxi11Outcome result = finish(device_write, outcome, reply.value.error);
  if (!outcome.ok()) return result;
  if (reply.value.size > bytes.size())
    return claimsTooMuch(device_write, reply.value.size, bytes.size());
  written = reply.value.size;
  return result;
}

Vxi11Outcome Vxi11Client::read(const Vxi11Link& link, char* buffer, size_t requestSize,
                               Vxi11TermChar termChar, size_t& stored, long& reason,
                               Deadline deadline) {
  return read(link, buffer, requestSize, termChar, stored, reason, deadline, deadline);
}

Vxi11Outcome Vxi11Client::read(const Vxi11Link& link, char* buffer, size_t requestSize,
                               Vxi11TermChar termChar, size_t& stored, long& reason,
                               Deadline deadline, Deadline answerBy) {
  stored = 0;
  reason = 0;
  requestSize = std::min<size_t>(requestSize, VXI11_MAX_DATA);  // what our decoder takes
  Device_ReadParms parms{};
  parms.lid = link.id;
  parms.requestSize = requestSize;
  parms.io_timeout = ioTimeoutMillis(answerBy.earlier(deadline));
  parms.flags = termChar ? VXI11_FLAG_TERMCHRSET : 0;
  parms.termChar = static_cast<char>(termChar.value_or(0));
  Vxi11ReadReply reply{buffer, static_cast<u_int>(requestSize)};
  const Outcome outcome =
      call(link.id, device_read, xdrProc(xdr_Device_ReadParms), &parms, xdrProc(decodeVxi11ReadReply),
           &reply, requestSize + READ_REPLY_OVERHEAD, rpcDeadline(deadline));
  const Vxi11Outcome result = finish(device_read, outcome, reply.error);
  if (!outcome.ok()) return result;
  if (reply.length > requestSize) return claimsTooMuch(device_read, reply.length, requestSize);
  stored = reply.length;
  reason = reply.reason;
  return result;
}

Vxi11Outcome Vxi11Client::clear(const Vxi11Link& link, Deadline deadline) {
  Device_GenericParms parms = genericParms(link, deadline);
  XdrResult<Device_Error> reply(xdr_Device_Error);
  const Outcome outcome =
      call(link.id, device_clear, xdrProc(xdr_Device_GenericParms), &parms, reply.proc,
           &reply.value, SMALL_REPLY_BOUND, rpcDeadline(deadline));
  return finish(device_clear, outcome, reply.value.error);
}

Vxi11Outcome Vxi11Client::docmdBytes(const Vxi11Link& link, long command, TextView bytes,
                                     long datasize, Text& answer, Deadline deadline) {
  Device_DocmdParms parms{};
  parms.lid = link.id;
  parms.io_timeout = ioTimeoutMillis(deadline);
  parms.cmd = command;
  parms.network_order = TRUE;
  parms.datasize = datasize;
  parms.data_in.data_in_len = static_cast<u_int>(bytes.size());
  parms.data_in.data_in_val = const_cast<char*>(bytes.data());
  XdrResult<Device_DocmdResp> reply(xdr_Device_DocmdResp);
  const Outcome outcome =
      call(link.id, device_docmd, xdrProc(xdr_Device_DocmdParms), &parms, reply.proc,
           &reply.value, SMALL_REPLY_BOUND, rpcDeadline(deadline));
  answer.clear();
  if (outcome.ok() && reply.value.data_out.data_out_val != nullptr)
    answer.assign(reply.value.data_out.data_out_val, reply.value.data_out.data_out_len);
  return finish(device_docmd, outcome, reply.value.error);
}

Vxi11Outcome Vxi11Client::docmd(const Vxi11Link& link, long command, TextView bytes,
                                Deadline deadline) {
  Text answer;
  // Bytes go one a unit; a command without data (IFC) says so with 0.
  return docmdBytes(link, command, bytes, bytes.empty() ? 0 : 1, answer, deadline);
}

Vxi11Outcome Vxi11Client::docmdValue(const Vxi11Link& link, long command, int value,
                                      int& answer, Deadline deadline) {
  const char bytes[2] = {static_cast<char>((value >> 8) & 0xFF), static_cast<char>(value & 0xFF)};
  Text out;
  Vxi11Outcome result = docmdBytes(link, command, TextView(bytes, 2), 2, out, deadline);
  answer = 0;
  if (!result.ok()) return result;
  if (out.size() > 2) return claimsTooMuch(device_docmd, out.size(), 2);
  for (unsigned char byte : out) answer = answer << 8 | byte;
  return result;
}
