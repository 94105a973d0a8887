#include "backends/vxi11/fake_vxi11_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "support/loopback_listener.h"
#include "support/reset_on_close.h"

namespace vxi11test {

namespace {

constexpr uint32_t ABORT_ERROR = 23;
constexpr size_t CALL_HEADER = 40;  // xid .. the AUTH_NONE verifier
constexpr size_t MAX_CALL = 1 << 20;
constexpr uint32_t TRICKLE_MS = 100;
// A flood goes out in pieces of this many bytes: empty fragments that are
// not the last are four zero bytes each.
constexpr size_t FLOOD_PIECE = 16384;

// Waits for fd, or for the stop pipe; false when stopped.
bool waitFor(int fd, int stop) {
  pollfd entries[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
  const int ready = ::poll(entries, 2, -1);
  return ready > 0 && entries[1].revents == 0;
}

bool readAll(int fd, int stop, char* bytes, size_t length) {
  while (length > 0) {
    if (!waitFor(fd, stop)) return false;
    const ssize_t n = ::recv(fd, bytes, length, 0);
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool sendAll(int fd, TextView bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(bytes.size());
}

uint32_t wordAt(TextView bytes, size_t offset) {
  uint32_t value = 0;
  if (offset + 4 <= bytes.size()) std::memcpy(&value, bytes.data() + offset, 4);
  return ntohl(value);
}

// The body in fragments of at most fragment bytes (0: all in one).
Text record(TextView body, size_t fragment = 0) {
  Xdr framed;
  do {
    const TextView piece = body.substr(0, fragment == 0 ? body.size() : fragment);
    body.remove_prefix(piece.size());
    framed.word((body.empty() ? 0x80000000u : 0) | static_cast<uint32_t>(piece.size()));
    framed.bytes += piece;
  } while (!body.empty());
  return framed.bytes;
}

Text acceptedReply(uint32_t xid, TextView result) {
  Xdr reply;
  reply.word(xid).word(1).word(0).word(0).word(0).word(0);  // REPLY, accepted, AUTH_NONE, SUCCESS
  return reply.bytes + Text(result);
}

const char* procedureName(uint32_t procedure) {
  static const std::pair<uint32_t, const char*> NAMES[] = {
      {10, "create_link"},  {11, "device_write"}, {12, "device_read"},
      {13, "device_readstb"}, {14, "device_trigger"}, {15, "device_clear"},
      {16, "device_remote"}, {17, "device_local"}, {18, "device_lock"},
      {19, "device_unlock"}, {20, "device_enable_srq"}, {22, "device_docmd"},
      {23, "destroy_link"},  {25, "create_intr_chan"}, {26, "destroy_intr_chan"},
  };
  for (const auto& [number, name] : NAMES)
    if (number == procedure) return name;
  return "unknown";
}

// The result of an aborted call: error 23 and nothing else.
Text abortedResult(uint32_t procedure) {
  Xdr result;
  result.word(ABORT_ERROR);
  if (procedure == DEVICE_READ) result.word(0).word(0);  // reason, no data
  if (procedure == DEVICE_WRITE) result.word(0);         // size
  if (procedure == DEVICE_DOCMD) result.word(0);         // no data out
  return result.bytes;
}

Text deniedReply(uint32_t xid) {
  return Xdr().word(xid).word(1).word(1).word(0).word(2).word(2).bytes;  // RPC_MISMATCH 2..2
}

}  // namespace

Xdr& Xdr::word(uint32_t value) {
  const uint32_t network = htonl(value);
  bytes.append(reinterpret_cast<const char*>(&network), 4);
  return *this;
}

Xdr& Xdr::opaque(TextView data) {
  word(static_cast<uint32_t>(data.size()));
  bytes += data;
  bytes.append((4 - data.size() % 4) % 4, '\0');
  return *this;
}

uint32_t FakeCall::word(size_t n) const { return wordAt(arguments, 4 * n); }

FakeVxi11Server::FakeVxi11Server(Script script, FakeSetup setup)
    : script_(std::move(script)), setup_(setup) {
  uint16_t port = 0;
  listener_ = listenOnLoopback(port, 1);
  abortListener_ = listenOnLoopback(abortPort_, 1);
  if (listener_ < 0 || abortListener_ < 0) return;
  port_ = port;
  if (!thread_.start([this] { serve(); })) port_ = 0;
}

FakeVxi11Server::~FakeVxi11Server() {
  thread_.stop();
  for (int fd : {listener_, abortListener_})
    if (fd >= 0) ::close(fd);
}

std::vector<std::string> FakeVxi11Server::log() {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

size_t FakeVxi11Server::unanswered() {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_.size();
}

void FakeVxi11Server::note(uint32_t procedure, bool abortChannel) {
  std::lock_guard<std::mutex> lock(mutex_);
  log_.push_back(abortChannel ? (procedure == 1 ? "device_abort" : "unknown")
                              : procedureName(procedure));
}

std::optional<FakeVxi11Server::Clock::time_point> FakeVxi11Server::floodStart() {
  std::lock_guard<std::mutex> lock(mutex_);
  return floodStart_;
}

bool FakeVxi11Server::flooding() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::any_of(waiting_.begin(), waiting_.end(), [](const Waiting& w) { return w.flood; });
}

void FakeVxi11Server::startFlood(uint32_t procedure, uint32_t xid) {
  std::lock_guard<std::mutex> lock(mutex_);
  waiting_.push_back({procedure, xid, true});
  if (!floodStart_) floodStart_ = Clock::now();
}

bool FakeVxi11Server::flood() {
  static const char zeros[FLOOD_PIECE] = {};
  const ssize_t sent = ::send(core_, zeros, sizeof zeros, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (sent > 0) floodBytes_ += static_cast<uint64_t>(sent);
  return sent > 0 || errno == EAGAIN || errno == EWOULDBLOCK;
}

std::vector<FakeCall> FakeVxi11Server::calls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

// One poll over both listeners and both connections: an abort comes in
// while a call on the core channel waits for its reply.
void FakeVxi11Server::serve() {
  int abortConnection = -1;
  for (bool serving = true; serving;) {
    const short flooding = core_ >= 0 && this->flooding() ? POLLOUT : 0;
    pollfd entries[3] = {{thread_.stopFd(), POLLIN, 0},
                         {core_ >= 0 ? core_ : listener_, static_cast<short>(POLLIN | flooding), 0},
                         {abortConnection >= 0 ? abortConnection : abortListener_, POLLIN, 0}};
    if (::poll(entries, 3, -1) <= 0 || entries[0].revents != 0) break;
    if (entries[1].revents != 0) {
      if (core_ < 0) {
        core_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        serving = core_ >= 0;
        if (serving && setup_.resetOnClose) resetOnClose(core_);
      } else {
        if ((entries[1].revents & POLLOUT) != 0) serving = flood();
        if (serving && (entries[1].revents & ~POLLOUT) != 0) serving = serveCall(core_, false);
      }
    }
    if (serving && entries[2].revents != 0) {
      if (abortConnection < 0) {
        abortConnection = ::accept4(abortListener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (abortConnection >= 0 && setup_.resetOnClose) resetOnClose(abortConnection);
      } else if (!serveCall(abortConnection, true)) {
        ::close(abortConnection);
        abortConnection = -1;
      }
    }
  }
  for (int fd : {core_, abortConnection})
    if (fd >= 0) ::close(fd);
}

bool FakeVxi11Server::serveCall(int connection, bool abortChannel) {
  uint32_t header = 0;
  if (!readAll(connection, thread_.stopFd(), reinterpret_cast<char*>(&header), 4)) return false;
  const size_t length = ntohl(header) & 0x7FFFFFFFu;
  if (length < CALL_HEADER || length > MAX_CALL) return false;
  Text call(length, '\0');
  if (!readAll(connection, thread_.stopFd(), call.data(), length)) return false;
  const FakeCall parsed = {wordAt(call, 20), call.substr(CALL_HEADER)};
  note(parsed.procedure, abortChannel);
  if (abortChannel) return answerAbort(connection, wordAt(call, 0));
  return answer(connection, parsed, wordAt(call, 0));
}

bool FakeVxi11Server::answerAbort(int abortConnection, uint32_t xid) {
  if (!setup_.answerAbort) return true;
  if (!sendAll(abortConnection, record(acceptedReply(xid, Xdr().word(0).bytes)))) return false;
  if (!setup_.abortEndsTheCall) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Waiting& call : waiting_) {
    // A flood cut inside a fragment's mark is made whole first.
    if (call.flood) sendAll(core_, Text((4 - floodBytes_ % 4) % 4, '\0'));
    sendAll(core_, record(acceptedReply(call.xid, abortedResult(call.procedure))));
  }
  waiting_.clear();
  return true;
}

void FakeVxi11Server::leaveUnanswered() {
  if (setup_.clock != nullptr) setup_.clock->peerIsSilent();
}

bool FakeVxi11Server::pause(uint32_t millis) {
  if (setup_.clock != nullptr) return setup_.clock->peerWaitsUntil(millis / 1000.0, thread_.stopFd());
  pollfd stop = {thread_.stopFd(), POLLIN, 0};
  return ::poll(&stop, 1, static_cast<int>(millis)) == 0;
}

bool FakeVxi11Server::answer(int connection, const FakeCall& call, uint32_t xid) {
  if (call.procedure == CREATE_LINK) {
    if (!setup_.answerCreateLink) {
      leaveUnanswered();
      return true;
    }
    if (setup_.floodCreateLink) {
      startFlood(call.procedure, xid);
      return true;
    }
    Xdr result;
    result.word(setup_.createLinkError)
        .word(static_cast<uint32_t>(nextLink_++))
        .word(abortPort_)
        .word(1024);
    return sendAll(connection, record(acceptedReply(xid, result.bytes)));
  }
  if (call.procedure == DESTROY_LINK) {
    if (!setup_.answerDestroyLink) return true;
    return sendAll(connection, record(acceptedReply(xid, Xdr().word(0).bytes)));
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }
  const FakeReply reply = script_(call);
  const uint32_t replyXid = reply.wrongXid ? xid + 1 : xid;
  const Text framed = record(
      reply.denied ? deniedReply(replyXid) : acceptedReply(replyXid, reply.bytes), reply.fragment);
  switch (reply.kind) {
    case FakeReply::RESULT:
      // The io_timeout comes after the link and the request size.
      if (reply.atIoTimeout && !pause(call.word(2))) return false;
      return sendAll(connection, framed) && !reply.thenClose;
    case FakeReply::RECORD:
      return sendAll(connection, reply.bytes) && !reply.thenClose;
    case FakeReply::NONE: {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        waiting_.push_back({call.procedure, xid});
      }
      leaveUnanswered();
      return true;
    }
    case FakeReply::CLOSE: return false;
    case FakeReply::FLOOD:
      startFlood(call.procedure, xid);
      return true;
    case FakeReply::TRICKLE:
      for (char byte : framed) {
        if (!sendAll(connection, TextView(&byte, 1)) || !pause(TRICKLE_MS)) return false;
      }
      return true;
  }
  return false;
}

}  // namespace vxi11test
