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

RpcOutcome outcomeOf(WaitOutcome waited) {
  switch (waited) {
    case WaitOutcome::READY:
      return RpcOutcome::OK;
    case WaitOutcome::TIMED_OUT:
      return RpcOutcome::TIMEOUT;
    case WaitOutcome::FAILED:  // errno says why
      return RpcOutcome::BROKEN;
    case WaitOutcome::SIGNALLED:
      break;
  }
  return RpcOutcome::INTERRUPTED;
}

// Sends all length bytes within the deadline. The socket's buffer almost
// always has room, so each step tries first and waits only when it is full;
// the deadline and a signal are asked on every pass after the first, so
// that a peer that reads slowly does not hold the call past its deadline.
// The first bytes always go out: a call sent when its deadline has passed
// may still find its answer.
RpcOutcome sendAll(int fd, const char* bytes, size_t length, Deadline deadline) {
  for (bool first = true; length > 0; first = false) {
    if (!first) {
      if (const RpcOutcome now = outcomeOf(checkWait(deadline)); now != RpcOutcome::OK) return now;
    }
    const ssize_t sent = ::send(fd, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      bytes += sent;
      length -= static_cast<size_t>(sent);
      continue;
    }
    if (sent == 0) return RpcOutcome::BROKEN;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return RpcOutcome::BROKEN;
    if (const RpcOutcome waited = outcomeOf(waitReady(fd, POLLOUT, deadline));
        waited != RpcOutcome::OK)
      return waited;
  }
  return RpcOutcome::OK;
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
    : fd_(fd),
      program_(program),
      nextXid_(static_cast<uint32_t>(::getpid()) * 2654435761u ^
               static_cast<uint32_t>(Deadline::nowNs())),
      sending_(SEND_BUFFER),
      received_(RECEIVE_BUFFER) {}

RpcChannel::~RpcChannel() { close(); }

void RpcChannel::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

RpcOutcome RpcChannel::call(uint32_t procedure, xdrproc_t encodeArgs, const void* args,
                            xdrproc_t decodeResult, void* result, size_t maxReply,
                            Deadline deadline) {
  failure_.clear();
  if (fd_ < 0 || inFlight_) {  // another reply would come first
    close();
    return failed(RpcOutcome::BROKEN, inFlight_ ? "the reply of an earlier call is still awaited"
                                                : "the connection was closed before");
  }
  const RpcOutcome outcome =
      exchange(procedure, encodeArgs, args, decodeResult, result, maxReply, deadline);
  noteEnd(outcome, deadline);
  if (outcome != RpcOutcome::OK && !inFlight_) close();
  return outcome;
}

RpcOutcome RpcChannel::failed(RpcOutcome outcome, std::string why) {
  failure_ = std::move(why);
  return outcome;
}

// Waits that ran out are told with how long they lasted.
void RpcChannel::noteEnd(RpcOutcome outcome, Deadline deadline) {
  if (outcome != RpcOutcome::TIMEOUT && outcome != RpcOutcome::INTERRUPTED) return;
  failure_ = traceWaitEnded(outcome == RpcOutcome::INTERRUPTED, deadline);
}

// Without decodeResult, the reply is decoded only far enough to know that
// it is the one awaited.
RpcOutcome RpcChannel::finishInFlight(Deadline deadline, xdrproc_t decodeResult, void* result) {
  failure_.clear();
  if (fd_ < 0 || !inFlight_)
    return fd_ < 0 ? failed(RpcOutcome::BROKEN, "the connection was closed before")
                   : RpcOutcome::OK;
  const char* record = nullptr;
  size_t length = 0;
  RpcOutcome outcome = receiveRecord(inFlightMaxReply_, deadline, record, length);
  noteEnd(outcome, deadline);
  if (outcome == RpcOutcome::INTERRUPTED) return outcome;  // still in flight, read on later
  uint32_t xid = 0;
  if (outcome == RpcOutcome::OK && length >= 4) std::memcpy(&xid, record, 4);
  if (outcome == RpcOutcome::OK && ntohl(xid) != inFlightXid_)
    outcome = failed(RpcOutcome::REFUSED, "a reply to another call");
  const char* why = nullptr;
  if (outcome == RpcOutcome::OK && decodeResult != nullptr &&
      !decodeRpcReply(record, length, inFlightXid_, decodeResult, result, &why))
    outcome = failed(RpcOutcome::REFUSED, why != nullptr ? why : "a reply that cannot be decoded");
  inFlight_ = false;
  if (outcome != RpcOutcome::OK) close();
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

// The deadline and a signal are asked first, even when the bytes are in, and
// again after every read that brought some: every loop that receives goes
// through here, so a peer that keeps sending ends the wait as one that is
// silent does.
RpcOutcome RpcChannel::fill(size_t count, Deadline deadline) {
  if (const RpcOutcome now = outcomeOf(checkWait(deadline)); now != RpcOutcome::OK) return now;
  if (readFrom_ == readTo_) readFrom_ = readTo_ = 0;
  if (readTo_ - readFrom_ >= count) return RpcOutcome::OK;
  if (received_.size() - readFrom_ < count) {  // room for count bytes from readFrom_
    if (readFrom_ > 0) {
      std::memmove(received_.data(), received_.data() + readFrom_, readTo_ - readFrom_);
      readTo_ -= readFrom_;
      readFrom_ = 0;
    }
    // With room for a record mark as well, a reply of this size next time
    // is read where it lies.
    if (received_.size() < count) received_.resize(count + 4);
  }
  while (readTo_ - readFrom_ < count) {
    if (waitToRead_) {
      if (const RpcOutcome waited = outcomeOf(waitReady(fd_, POLLIN, deadline));
          waited != RpcOutcome::OK)
        return waited == RpcOutcome::BROKEN ? failed(waited, std::strerror(errno)) : waited;
    }
    const ssize_t got =
        ::recv(fd_, received_.data() + readTo_, received_.size() - readTo_, MSG_DONTWAIT);
    if (got > 0) {
      readTo_ += static_cast<size_t>(got);
      waitToRead_ = false;
      const RpcOutcome now = outcomeOf(checkWait(deadline));
      if (now != RpcOutcome::OK && readTo_ - readFrom_ < count) return now;
      continue;
    }
    if (got == 0) return failed(RpcOutcome::BROKEN, "connection closed by the server");
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      return failed(RpcOutcome::BROKEN, std::strerror(errno));
    waitToRead_ = true;
  }
  return RpcOutcome::OK;
}

// An empty fragment that is not the last carries nothing; its mark is a
// zero word. A run of them (a peer may send them without end) is passed
// over at memory speed, so that reading one to its end stays quick.
void RpcChannel::skipEmptyFragments() {
  static constexpr char EMPTY_MARK[4] = {};
  while (unreadBytes() >= 4 && std::memcmp(received_.data() + readFrom_, EMPTY_MARK, 4) == 0)
    readFrom_ += 4;
}

RpcOutcome RpcChannel::receiveRecord(size_t maxLength, Deadline deadline,
                                     const char*& record, size_t& length) {
  if (!midRecord_) assembled_.clear();
  midRecord_ = true;
  for (;;) {
    // The mark stays unread until its fragment has come, so that a wait
    // that a break ends can be taken up again where it was. Fragments that
    // are in already are taken without a look at the deadline: fill, which
    // asks it, is called whenever more bytes are needed.
    skipEmptyFragments();
    RpcOutcome outcome = unreadBytes() >= 4 ? RpcOutcome::OK : fill(4, deadline);
    if (outcome != RpcOutcome::OK) return outcome;
    uint32_t header = 0;
    std::memcpy(&header, received_.data() + readFrom_, 4);
    header = ntohl(header);
    const size_t fragment = header & ~LAST_FRAGMENT;
    if (fragment > maxLength - assembled_.size()) {
      midRecord_ = false;
      return failed(RpcOutcome::REFUSED,
                    "a reply of more than " + std::to_string(maxLength) + " bytes");
    }
    if (unreadBytes() < 4 + fragment) outcome = fill(4 + fragment, deadline);
    if (outcome != RpcOutcome::OK) return outcome;
    readFrom_ += 4;
    const char* bytes = received_.data() + readFrom_;
    readFrom_ += fragment;
    const bool last = (header & LAST_FRAGMENT) != 0;
    midRecord_ = !last;
    if (last && assembled_.empty()) {  // the usual reply: one fragment, decoded where it lies
      record = bytes;
      length = fragment;
      return RpcOutcome::OK;
    }
    assembled_.insert(assembled_.end(), bytes, bytes + fragment);
    if (last) {
      record = assembled_.data();
      length = assembled_.size();
      return RpcOutcome::OK;
    }
  }
}

RpcOutcome RpcChannel::exchange(uint32_t procedure, xdrproc_t encodeArgs, const void* args,
                                xdrproc_t decodeResult, void* result, size_t maxReply,
                                Deadline deadline) {
  const uint32_t xid = nextXid_++;
  const size_t length = encodeCall(xid, procedure, encodeArgs, const_cast<void*>(args));
  if (length == 0) return failed(RpcOutcome::REFUSED, "the arguments cannot be encoded");
  RpcOutcome outcome = sendAll(fd_, sending_.data(), length, deadline);
  if (outcome == RpcOutcome::BROKEN) return failed(outcome, std::strerror(errno));
  if (outcome != RpcOutcome::OK) return outcome;
  waitToRead_ = true;
  inFlight_ = true;
  inFlightXid_ = xid;
  inFlightMaxReply_ = maxReply;
  const char* record = nullptr;
  size_t recordLength = 0;
  outcome = receiveRecord(maxReply, deadline, record, recordLength);
  // A wait that a break or the deadline ended leaves the call in flight:
  // what its reply began to bring stays buffered, and finishInFlight reads
  // on from there.
  if (outcome == RpcOutcome::INTERRUPTED || outcome == RpcOutcome::TIMEOUT) return outcome;
  inFlight_ = false;
  if (outcome != RpcOutcome::OK) return outcome;

  const char* why = nullptr;
  return decodeRpcReply(record, recordLength, xid, decodeResult, result, &why)
             ? RpcOutcome::OK
             : failed(RpcOutcome::REFUSED, why);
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
  const RpcOutcome outcome =
      portmapper->call(PMAPPROC_GETPORT, xdrProc(::xdr_pmap), &query, xdrProc(::xdr_u_long),
                       &port, PORTMAPPER_REPLY_BOUND, deadline);
  if (wireTracing()) tracePortmapperGetPort(query, port, outcome, portmapper->failure());
  if (signalled != nullptr) *signalled = outcome == RpcOutcome::INTERRUPTED;
  if (outcome != RpcOutcome::OK) {
    problem = "the portmapper on " + host + " did not answer GETPORT (" + portmapper->failure() +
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
