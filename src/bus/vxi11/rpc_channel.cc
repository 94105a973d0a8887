#include "bus/vxi11/rpc_channel.h"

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
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t LAST_FRAGMENT = 0x80000000u;
constexpr size_t CALL_HEADER_BOUND = 64;  // xid .. verifier of an AUTH_NONE call
constexpr size_t PORTMAPPER_REPLY_BOUND = 1024;
constexpr uint16_t PORTMAPPER_PORT = 111;
constexpr RpcProgram PORTMAPPER = {100000, 2};

// What is left of the deadline for poll(): -1 for none.
int pollMillis(RpcDeadline deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - RpcClock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
}

// Waits until fd is ready for events; false when the deadline passed first.
bool waitReady(int fd, short events, RpcDeadline deadline) {
  for (;;) {
    pollfd entry = {fd, events, 0};
    const int ready = ::poll(&entry, 1, pollMillis(deadline));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return true;  // let the transfer itself report it
  }
}

// Moves length bytes with step (send or recv), waiting for events before
// each step, all within the deadline.
template <typename Step>
RpcOutcome moveAll(int fd, short events, size_t length, RpcDeadline deadline, Step step) {
  while (length > 0) {
    if (!waitReady(fd, events, deadline)) return RpcOutcome::TIMEOUT;
    const ssize_t moved = step(length);
    if (moved == 0) return RpcOutcome::BROKEN;  // the peer closed
    if (moved < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return RpcOutcome::BROKEN;
    }
    length -= static_cast<size_t>(moved);
  }
  return RpcOutcome::OK;
}

RpcOutcome sendAll(int fd, const char* bytes, size_t length, RpcDeadline deadline) {
  return moveAll(fd, POLLOUT, length, deadline, [&](size_t left) {
    const ssize_t sent = ::send(fd, bytes, left, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) bytes += sent;
    return sent;
  });
}

RpcOutcome receiveAll(int fd, char* bytes, size_t length, RpcDeadline deadline) {
  return moveAll(fd, POLLIN, length, deadline, [&](size_t left) {
    const ssize_t got = ::recv(fd, bytes, left, MSG_DONTWAIT);
    if (got > 0) bytes += got;
    return got;
  });
}

// Reads one record (all its fragments) of at most maxLength bytes.
RpcOutcome receiveRecord(int fd, std::vector<char>& record, size_t maxLength,
                         RpcDeadline deadline) {
  record.clear();
  for (;;) {
    uint32_t header = 0;
    RpcOutcome outcome = receiveAll(fd, reinterpret_cast<char*>(&header), 4, deadline);
    if (outcome != RpcOutcome::OK) return outcome;
    header = ntohl(header);
    const size_t fragment = header & ~LAST_FRAGMENT;
    if (fragment > maxLength - record.size()) return RpcOutcome::REFUSED;
    const size_t start = record.size();
    record.resize(start + fragment);
    outcome = receiveAll(fd, record.data() + start, fragment, deadline);
    if (outcome != RpcOutcome::OK) return outcome;
    if (header & LAST_FRAGMENT) return RpcOutcome::OK;
  }
}

// A non-blocking connection to one address, bounded by the deadline; the
// errno of the failure otherwise (ETIMEDOUT when the deadline passed).
int connectTo(const addrinfo& address, RpcDeadline deadline, int& error) {
  const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          address.ai_protocol);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  error = 0;
  if (::connect(fd, address.ai_addr, address.ai_addrlen) < 0) {
    if (errno != EINPROGRESS && errno != EINTR) {
      error = errno;
    } else if (!waitReady(fd, POLLOUT, deadline)) {
      error = ETIMEDOUT;
    } else {
      socklen_t length = sizeof error;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0) error = errno;
    }
  }
  if (error != 0) {
    ::close(fd);
    return -1;
  }
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

}  // namespace

RpcDeadline rpcDeadlineAfter(double seconds) {
  if (!(seconds > 0)) return std::nullopt;
  return RpcClock::now() + std::chrono::duration_cast<RpcClock::duration>(
                               std::chrono::duration<double>(seconds));
}

std::unique_ptr<RpcChannel> RpcChannel::connect(const std::string& host, uint16_t port,
                                                RpcProgram program, RpcDeadline deadline,
                                                std::string& problem) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
      status != 0) {
    problem = "cannot find the host " + host + " (" + ::gai_strerror(status) + ")";
    return nullptr;
  }
  int error = 0;
  int fd = -1;
  for (const addrinfo* address = found; address != nullptr && fd < 0;
       address = address->ai_next) {
    fd = connectTo(*address, deadline, error);
  }
  ::freeaddrinfo(found);
  if (fd < 0) {
    problem = "cannot connect to " + host + " on TCP port " + service + " (" +
              (error == ETIMEDOUT ? std::string("no answer within the time-out")
                                  : std::string(std::strerror(error))) +
              ")";
    return nullptr;
  }
  return std::unique_ptr<RpcChannel>(new RpcChannel(fd, program));
}

RpcChannel::RpcChannel(int fd, RpcProgram program)
    : fd_(fd),
      program_(program),
      nextXid_(static_cast<uint32_t>(::getpid()) * 2654435761u ^
               static_cast<uint32_t>(RpcClock::now().time_since_epoch().count())) {}

RpcChannel::~RpcChannel() { close(); }

void RpcChannel::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

RpcOutcome RpcChannel::call(uint32_t procedure, xdrproc_t encodeArgs, const void* args,
                            xdrproc_t decodeResult, void* result, size_t maxReply,
                            RpcDeadline deadline) {
  if (fd_ < 0) return RpcOutcome::BROKEN;
  const RpcOutcome outcome =
      exchange(procedure, encodeArgs, args, decodeResult, result, maxReply, deadline);
  if (outcome != RpcOutcome::OK) close();
  return outcome;
}

RpcOutcome RpcChannel::exchange(uint32_t procedure, xdrproc_t encodeArgs, const void* args,
                                xdrproc_t decodeResult, void* result, size_t maxReply,
                                RpcDeadline deadline) {
  const uint32_t xid = nextXid_++;
  void* argsData = const_cast<void*>(args);
  std::vector<char> message(4 + CALL_HEADER_BOUND + ::xdr_sizeof(encodeArgs, argsData));
  XDR xdrs;
  ::xdrmem_create(&xdrs, message.data() + 4, static_cast<u_int>(message.size() - 4), XDR_ENCODE);
  rpc_msg call{};
  call.rm_xid = xid;
  call.rm_direction = CALL;
  call.rm_call.cb_rpcvers = RPC_MSG_VERSION;
  call.rm_call.cb_prog = program_.number;
  call.rm_call.cb_vers = program_.version;
  call.rm_call.cb_proc = procedure;
  call.rm_call.cb_cred = _null_auth;
  call.rm_call.cb_verf = _null_auth;
  const bool encoded = ::xdr_callmsg(&xdrs, &call) && encodeArgs(&xdrs, argsData);
  const uint32_t length = xdr_getpos(&xdrs);
  xdr_destroy(&xdrs);
  if (!encoded) return RpcOutcome::REFUSED;
  const uint32_t header = htonl(LAST_FRAGMENT | length);
  std::memcpy(message.data(), &header, 4);

  RpcOutcome outcome = sendAll(fd_, message.data(), 4 + length, deadline);
  if (outcome != RpcOutcome::OK) return outcome;
  std::vector<char> record;
  outcome = receiveRecord(fd_, record, maxReply, deadline);
  if (outcome != RpcOutcome::OK) return outcome;

  ::xdrmem_create(&xdrs, record.data(), static_cast<u_int>(record.size()), XDR_DECODE);
  char verifier[MAX_AUTH_BYTES];
  rpc_msg reply{};
  reply.acpted_rply.ar_verf.oa_base = verifier;
  reply.acpted_rply.ar_results.where = static_cast<caddr_t>(result);
  reply.acpted_rply.ar_results.proc = decodeResult;
  const bool decoded = ::xdr_replymsg(&xdrs, &reply);
  xdr_destroy(&xdrs);
  const bool success = decoded && reply.rm_xid == xid && reply.rm_reply.rp_stat == MSG_ACCEPTED &&
                       reply.acpted_rply.ar_stat == SUCCESS;
  return success ? RpcOutcome::OK : RpcOutcome::REFUSED;
}

std::optional<uint16_t> rpcLookUpPort(const std::string& host, RpcProgram program,
                                      RpcDeadline deadline, std::string& problem) {
  std::string connectProblem;
  auto portmapper = RpcChannel::connect(host, PORTMAPPER_PORT, PORTMAPPER, deadline,
                                        connectProblem);
  if (!portmapper) {
    problem = "no portmapper answers: " + connectProblem;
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
  if (outcome != RpcOutcome::OK) {
    problem = "the portmapper on " + host + " did not answer";
    return std::nullopt;
  }
  if (port == 0 || port > 65535) {
    char number[16];
    std::snprintf(number, sizeof number, "0x%X", program.number);
    problem = "the portmapper on " + host + " knows no server for RPC program " + number +
              " version " + std::to_string(program.version);
    return std::nullopt;
  }
  return static_cast<uint16_t>(port);
}
