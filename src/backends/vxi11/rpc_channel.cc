#include "backends/vxi11/rpc_channel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <rpc/pmap_prot.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "backends/host_connect.h"
#include "backends/vxi11/vxi11_trace.h"
#include "runtime/wait.h"
#include "runtime/wire_trace.h"

namespace {

constexpr uint32_t LAST_FRAGMENT = 0x80000000u;
constexpr size_t CALL_HEADER_BOUND = 64;  // xid .. verifier of an AUTH_NONE call
// What the kept buffers start with: room for any call but a long
// device_write, and for a few replies of a 2000-byte device_read.
constexpr size_t SEND_BUFFER = 4096;
constexpr size_t RECEIVE_BUFFER = 16384;
constexpr size_t PORTMAPPER_REPLY_BOUND = 1024;
constexpr uint16_t PORTMAPPER_PORT = 111;
constexpr RpcProgram PORTMAPPER = {100000, 2};
// A call that began on a deadline already passed (the ending's bound taken
// by the calls before it) did not wait: its time-out says so.
constexpr const char* SENT_WITHOUT_TIME = "sent, with no time left to wait for its reply";
constexpr const char* NOT_SENT = "not sent: no time was left for it";
constexpr const char* NOT_AWAITED = "not waited for: no time was left";

// A failure the channel itself finds, in the words of the trace.
Outcome refusedOrBroken(Ended ended, std::string why) {
  return Outcome::failed(ended, 0, std::move(why));
}

}  // namespace

std::unique_ptr<RpcChannel> RpcChannel::connect(const std::string& host, uint16_t port,
                                                RpcProgram program, Deadline deadline,
                                                std::string& problem, ConnectFailure* failure) {
  HostConnection made = connectToHost(host, port, deadline, "vxi11");
  if (failure != nullptr) *failure = made.failure;
  if (made.fd < 0) {
    problem = std::move(made.words);
    return nullptr;
  }
  return std::unique_ptr<RpcChannel>(new RpcChannel(made.fd, program));
}

RpcChannel::RpcChannel(int fd, RpcProgram program)
    : stream_(fd, RECEIVE_BUFFER),
      program_(program),
      nextXid_(static_cast<uint32_t>(::getpid()) * 2654435761u ^
               static_cast<uint32_t>(Deadline::nowNs())),
      sending_(SEND_BUFFER) {}

RpcChannel::~RpcChannel() = default;

Outcome RpcChannel::call(uint32_t procedure, xdrproc_t encodeArgs, const void* args,
                         xdrproc_t decodeResult, void* result, size_t maxReply,
                         Deadline deadline) {
  if (stream_.closed() || inFlight_) {  // another reply would come first
    const bool awaited = inFlight_;
    stream_.close();
    return refusedOrBroken(Ended::BROKEN, awaited ? "the reply of an earlier call is still awaited"
                                                  : "the connection was closed before");
  }
  const bool noTime = deadline.passed();
  Outcome outcome =
      exchange(procedure, encodeArgs, args, decodeResult, result, maxReply, deadline.fromNow());
  if (noTime && outcome.ended == Ended::TIMED_OUT)
    outcome.words = inFlight_ ? SENT_WITHOUT_TIME : NOT_SENT;
  if (!outcome.ok() && !inFlight_) stream_.close();
  return outcome;
}

// Without decodeResult, the reply is decoded only far enough to know that
// it is the one awaited.
Outcome RpcChannel::finishInFlight(Deadline deadline, xdrproc_t decodeResult, void* result) {
  if (stream_.closed()) return refusedOrBroken(Ended::BROKEN, "the connection was closed before");
  if (!inFlight_) return Outcome::done();
  const char* record = nullptr;
  size_t length = 0;
  const bool noTime = deadline.passed();
  Outcome outcome = receiveReply(inFlightMaxReply_, deadline.fromNow(), record, length);
  if (outcome.isSignalled()) return outcome;  // still in flight, read on later
  if (outcome.ended == Ended::TIMED_OUT) {
    if (noTime) outcome.words = NOT_AWAITED;
    givenUp_.push_back(inFlightXid_);
    givenUpMaxReply_ = std::max(givenUpMaxReply_, inFlightMaxReply_);
    inFlight_ = false;
    return outcome;
  }
  uint32_t xid = 0;
  if (outcome.ok() && length >= 4) std::memcpy(&xid, record, 4);
  if (outcome.ok() && ntohl(xid) != inFlightXid_)
    outcome = refusedOrBroken(Ended::REFUSED, "a reply to another call");
  const char* why = nullptr;
  if (outcome.ok() && decodeResult != nullptr &&
      !decodeRpcReply(record, length, inFlightXid_, decodeResult, result, &why))
    outcome = refusedOrBroken(Ended::REFUSED, why != nullptr ? why : "a reply that cannot be decoded");
  inFlight_ = false;
  if (!outcome.ok()) stream_.close();
  return outcome;
}

bool RpcChannel::encodeCallInto(size_t room, uint32_t xid, uint32_t procedure,
                                xdrproc_t encodeArgs, void* args, uint32_t& length) {
  return encodeRpcCall(sending_.data() + 4, room - 4, xid, program_, procedure, encodeArgs, args,
                       length);
}

size_t RpcChannel::encodeCall(uint32_t xid, uint32_t procedure, xdrproc_t encodeArgs,
                              void* args) {
  uint32_t length = 0;
  if (!encodeCallInto(sending_.size(), xid, procedure, encodeArgs, args, length)) {
    // Too little room, most likely: measure the arguments and try once more.
    const size_t needed = 4 + CALL_HEADER_BOUND + ::xdr_sizeof(encodeArgs, args);
    if (needed <= sending_.size()) return 0;
    sending_.resize(needed);
    if (!encodeCallInto(sending_.size(), xid, procedure, encodeArgs, args, length)) return 0;
  }
  const uint32_t header = htonl(LAST_FRAGMENT | length);
  std::memcpy(sending_.data(), &header, 4);
  return 4 + length;
}

// An empty fragment that is not the last carries nothing; its mark is a
// zero word. A run of them (a peer may send them without end) is passed
// over at memory speed, so that reading one to its end stays quick.
void RpcChannel::skipEmptyFragments() {
  static constexpr char EMPTY_MARK[4] = {};
  while (stream_.available() >= 4 && std::memcmp(stream_.unread(), EMPTY_MARK, 4) == 0)
    stream_.consume(4);
}

Outcome RpcChannel::receiveRecord(size_t maxLength, Deadline deadline, const char*& record,
                                  size_t& length) {
  if (!midRecord_) assembled_.clear();
  midRecord_ = true;
  for (;;) {
    // The mark stays unread until its fragment has come, so that a wait
    // that a break ends can be taken up again where it was. Fragments that
    // are in already are taken without a look at the deadline: fill, which
    // asks it, is called whenever more bytes are needed.
    skipEmptyFragments();
    Outcome outcome = stream_.available() >= 4 ? Outcome::done() : stream_.fill(4, deadline);
    if (!outcome.ok()) return outcome;
    uint32_t header = 0;
    std::memcpy(&header, stream_.unread(), 4);
    header = ntohl(header);
    const size_t fragment = header & ~LAST_FRAGMENT;
    if (fragment > maxLength - assembled_.size()) {
      midRecord_ = false;
      return refusedOrBroken(Ended::REFUSED,
                             "a reply of more than " + std::to_string(maxLength) + " bytes");
    }
    if (stream_.available() < 4 + fragment) outcome = stream_.fill(4 + fragment, deadline);
    if (!outcome.ok()) return outcome;
    stream_.consume(4);
    const char* bytes = stream_.unread();
    stream_.consume(fragment);
    const bool last = (header & LAST_FRAGMENT) != 0;
    midRecord_ = !last;
    if (last && assembled_.empty()) {  // the usual reply: one fragment, decoded where it lies
      record = bytes;
      length = fragment;
      return Outcome::done();
    }
    assembled_.insert(assembled_.end(), bytes, bytes + fragment);
    if (last) {
      record = assembled_.data();
      length = assembled_.size();
      return Outcome::done();
    }
  }
}

// A reply to a call given up on is dropped, once: each call has one reply.
Outcome RpcChannel::receiveReply(size_t maxLength, Deadline deadline, const char*& record,
                                 size_t& length) {
  for (;;) {
    const size_t most = givenUp_.empty() ? maxLength : std::max(maxLength, givenUpMaxReply_);
    Outcome outcome = receiveRecord(most, deadline, record, length);
    if (!outcome.ok() || length < 4) return outcome;
    uint32_t xid = 0;
    std::memcpy(&xid, record, 4);
    const auto late = std::find(givenUp_.begin(), givenUp_.end(), ntohl(xid));
    if (late == givenUp_.end()) {
      if (length > maxLength)
        return refusedOrBroken(Ended::REFUSED,
                               "a reply of more than " + std::to_string(maxLength) + " bytes");
      return outcome;
    }
    givenUp_.erase(late);
  }
}

Outcome RpcChannel::exchange(uint32_t procedure, xdrproc_t encodeArgs, const void* args,
                             xdrproc_t decodeResult, void* result, size_t maxReply,
                             Deadline deadline) {
  const uint32_t xid = nextXid_++;
  const size_t length = encodeCall(xid, procedure, encodeArgs, const_cast<void*>(args));
  if (length == 0) return refusedOrBroken(Ended::REFUSED, "the arguments cannot be encoded");
  Outcome outcome = stream_.send(TextView(sending_.data(), length), deadline);
  if (!outcome.ok()) return outcome;
  inFlight_ = true;
  inFlightXid_ = xid;
  inFlightMaxReply_ = maxReply;
  const char* record = nullptr;
  size_t recordLength = 0;
  outcome = receiveReply(maxReply, deadline, record, recordLength);
  // A wait that a break or the deadline ended leaves the call in flight:
  // what its reply began to bring stays buffered, and finishInFlight reads
  // on from there.
  if (outcome.isSignalled() || outcome.ended == Ended::TIMED_OUT) return outcome;
  inFlight_ = false;
  if (!outcome.ok()) return outcome;

  const char* why = nullptr;
  return decodeRpcReply(record, recordLength, xid, decodeResult, result, &why)
             ? Outcome::done()
             : refusedOrBroken(Ended::REFUSED, why);
}

std::optional<uint16_t> rpcLookUpPort(const std::string& host, RpcProgram program,
                                      Deadline deadline, std::string& problem, bool* signalled) {
  ConnectFailure failure = ConnectFailure::NONE;
  auto portmapper =
      RpcChannel::connect(host, PORTMAPPER_PORT, PORTMAPPER, deadline, problem, &failure);
  if (signalled != nullptr) *signalled = failure == ConnectFailure::SIGNALLED;
  if (!portmapper) {
    // Only a host that refused the connection is there without a portmapper.
    if (failure == ConnectFailure::REFUSED)
      problem += ": no portmapper (rpcbind) runs there to give the VXI-11 server's port; start "
                 "it, or give the server's port as vxi11://HOST:PORT/NAME";
    return std::nullopt;
  }
  pmap query{};
  query.pm_prog = program.number;
  query.pm_vers = program.version;
  query.pm_prot = IPPROTO_TCP;
  u_long port = 0;
  const Outcome outcome =
      portmapper->call(PMAPPROC_GETPORT, xdrProc(::xdr_pmap), &query, xdrProc(::xdr_u_long),
                       &port, PORTMAPPER_REPLY_BOUND, deadline);
  if (wireTracing()) tracePortmapperGetPort(query, port, outcome);
  if (signalled != nullptr) *signalled = outcome.isSignalled();
  if (!outcome.ok()) {
    problem = "the portmapper on " + host + " did not answer GETPORT (" + outcome.words +
              "); give the server's port as vxi11://HOST:PORT/NAME";
    return std::nullopt;
  }
  if (port == 0 || port > 65535) {
    char number[16];
    std::snprintf(number, sizeof number, "0x%X", program.number);
    problem = "the portmapper on " + host + " knows no server for RPC program " + number +
              " version " + std::to_string(program.version) +
              "; start the server there, or give the server's port as vxi11://HOST:PORT/NAME";
    return std::nullopt;
  }
  return static_cast<uint16_t>(port);
}
