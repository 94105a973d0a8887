#include "hislip_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "server/hislip_session.h"
#include "support/loopback_listener.h"
#include "support/reset_on_close.h"

using namespace hislip;

namespace hisliptest {

namespace {

// A bus wait in the server is short: a stalled image must not hold up the
// other channel for long.
constexpr double BUS_WAIT_SECONDS = 0.05;
// Responses are fetched while less than this is waiting to be sent.
constexpr size_t OUTPUT_LOW_WATER = 256 * 1024;
constexpr uint8_t VENDOR_TYPE = 200;

Message makeMessage(uint8_t type, uint8_t control, uint32_t parameter, Text payload = {}) {
  return {{type, control, parameter, payload.size()}, std::move(payload)};
}

}  // namespace

struct HislipTestServer::Connection {
  explicit Connection(int descriptor) : fd(descriptor) {}
  int fd;
  MessageReader reader{HislipSession::MAXIMUM_MESSAGE_SIZE};
  Text output;
  enum class Role { UNKNOWN, SYNC, ASYNC } role = Role::UNKNOWN;
  uint16_t session = 0;
  std::unique_ptr<HislipSession> owned;  // on the synchronous connection
};

HislipTestServer::HislipTestServer(const ServerSetup& setup)
    : setup_(setup), bus_(setup.instrument, BUS_WAIT_SECONDS) {
  listener_ = listenOnLoopback(port_);
  if (listener_ < 0 || !thread_.start([this] { serve(); })) port_ = 0;
}

// The stop pipe carries 'x' to stop and 'r' to release what is held.
HislipTestServer::~HislipTestServer() {
  thread_.stop();
  for (Connection* connection : connections_) {
    ::close(connection->fd);
    delete connection;
  }
  if (listener_ >= 0) ::close(listener_);
}

void HislipTestServer::releaseHeld() { thread_.order('r'); }

std::vector<SeenMessage> HislipTestServer::seen() {
  std::lock_guard lock(mutex_);
  return seen_;
}

void HislipTestServer::serve() {
  for (;;) {
    std::vector<pollfd> entries = {{thread_.stopFd(), POLLIN, 0}, {listener_, POLLIN, 0}};
    for (Connection* c : connections_)
      entries.push_back({c->fd, static_cast<short>(POLLIN | (c->output.empty() ? 0 : POLLOUT)), 0});
    if (::poll(entries.data(), entries.size(), -1) < 0) continue;
    if (entries[0].revents != 0) {
      char order = 'x';
      (void)!::read(thread_.stopFd(), &order, 1);
      if (order == 'x') return;
      for (Connection* c : connections_)
        if (c->role == Connection::Role::SYNC) c->output += held_;
      held_.clear();
      continue;
    }
    if (entries[1].revents != 0) accept();
    std::vector<Connection*> gone;
    for (size_t i = 2; i < entries.size(); ++i)
      if (entries[i].revents != 0 && !handle(*connections_[i - 2])) gone.push_back(connections_[i - 2]);
    for (Connection* c : connections_)
      if (c->role == Connection::Role::SYNC) fillResponses(*c);
    if (stopped_) gone = connections_;
    for (Connection* c : gone) {
      std::erase(connections_, c);
      ::close(c->fd);
      delete c;
    }
  }
}

void HislipTestServer::accept() {
  const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  if (setup_.resetOnClose) resetOnClose(fd);
  connections_.push_back(new Connection(fd));
}

// Reads what came and writes what waits; false when the connection ended.
bool HislipTestServer::handle(Connection& c) {
  char bytes[65536];
  const ssize_t got = ::recv(c.fd, bytes, sizeof bytes, MSG_DONTWAIT);
  if (got == 0) return false;
  if (got > 0) c.reader.feed(bytes, static_cast<size_t>(got));
  Message message;
  for (;;) {
    const MessageReader::Result result = c.reader.next(message);
    if (result == MessageReader::Result::NEED_MORE) break;
    if (result != MessageReader::Result::MESSAGE) {
      queue(c, makeMessage(FATAL_ERROR, result == MessageReader::Result::BAD_HEADER
                                            ? FATAL_BAD_HEADER
                                            : FATAL_UNIDENTIFIED, 0));
      return false;
    }
    if (!handleMessage(c, message)) return false;
  }
  while (!c.output.empty()) {
    const ssize_t sent = ::send(c.fd, c.output.data(), c.output.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent <= 0) return sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    c.output.erase(0, static_cast<size_t>(sent));
  }
  return true;
}

void HislipTestServer::queue(Connection& c, const Message& message) {
  c.output += encodeHeader(message.header);
  c.output += message.payload;
  // A peer that reads nothing still learns of a fatal error before the close.
  if (message.header.type == FATAL_ERROR)
    (void)!::send(c.fd, c.output.data(), c.output.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

HislipTestServer::Connection* HislipTestServer::syncOf(uint16_t session) {
  for (Connection* c : connections_)
    if (c->role == Connection::Role::SYNC && c->session == session) return c;
  return nullptr;
}

HislipTestServer::Connection* HislipTestServer::asyncOf(uint16_t session) {
  for (Connection* c : connections_)
    if (c->role == Connection::Role::ASYNC && c->session == session) return c;
  return nullptr;
}

bool HislipTestServer::leaveUnanswered() {
  if (setup_.clock != nullptr) setup_.clock->peerIsSilent();
  return true;
}

bool HislipTestServer::handleMessage(Connection& c, const Message& message) {
  {
    std::lock_guard lock(mutex_);
    seen_.push_back({c.role == Connection::Role::ASYNC || message.header.type == ASYNC_INITIALIZE,
                     message.header, message.payload});
  }
  // A client that ends the session with FatalError closes its channels.
  if (message.header.type == FATAL_ERROR) return false;
  if (silent_) return true;
  const Fault fault = setup_.fault;
  if (c.role == Connection::Role::UNKNOWN && message.header.type == INITIALIZE) {
    if (fault == Fault::SILENT_AT_INITIALIZE) return leaveUnanswered();
    if (fault == Fault::FATAL_AT_INITIALIZE) {
      queue(c, makeMessage(FATAL_ERROR, FATAL_TOO_MANY_CLIENTS, 0, faultText("no more sessions")));
      return false;
    }
    c.role = Connection::Role::SYNC;
    c.session = nextSession_++;
    c.owned = std::make_unique<HislipSession>(bus_, c.session, setup_.responseSize,
                                              setup_.maximumMessageSize);
    Message answer = HislipSession::answerInitialize(message, c.session, fault == Fault::OVERLAP);
    if (fault == Fault::VERSION_2) answer.header.parameter = 0x0200u << 16 | c.session;
    queue(c, answer);
    return true;
  }
  if (c.role == Connection::Role::UNKNOWN && message.header.type == ASYNC_INITIALIZE) {
    c.role = Connection::Role::ASYNC;
    c.session = static_cast<uint16_t>(message.header.parameter);
  }
  if (c.role == Connection::Role::UNKNOWN) {
    queue(c, makeMessage(FATAL_ERROR, FATAL_INVALID_INITIALIZATION, 0));
    return false;
  }
  Connection* sync = syncOf(c.session);
  Connection* async = asyncOf(c.session);
  if (sync == nullptr || async == nullptr) {
    queue(c, makeMessage(FATAL_ERROR, FATAL_CHANNELS_NOT_ESTABLISHED, 0));
    return false;
  }
  if (fault == Fault::SILENT_ASYNC && &c == async) return leaveUnanswered();
  std::vector<Message> toSync, toAsync;
  if (&c == async) {
    sync->owned->onAsync(message, toAsync);
  } else if (fault == Fault::ERROR_ON_DATA && message.header.type == DATA_END) {
    toSync.push_back(makeMessage(ERROR, ERROR_UNIDENTIFIED, 0, faultText("refused")));
  } else if (fault == Fault::RAW_RESPONSE && message.header.type == DATA_END) {
    sync->output += setup_.rawResponse;
    stopEverything(*sync);
  } else {
    sync->owned->onSync(message, toSync, toAsync);
  }
  for (const Message& m : toSync) queue(*sync, m);
  for (const Message& m : toAsync) queue(*async, m);
  return true;
}

// What was queued goes out whole, then nothing more: the listener and every
// connection close.
void HislipTestServer::stopEverything(Connection& c) {
  ::fcntl(c.fd, F_SETFL, ::fcntl(c.fd, F_GETFL) & ~O_NONBLOCK);
  for (size_t done = 0; done < c.output.size();) {
    const ssize_t sent = ::send(c.fd, c.output.data() + done, c.output.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) break;
    done += static_cast<size_t>(sent);
  }
  c.output.clear();
  ::close(listener_);
  listener_ = -1;
  stopped_ = true;
}

void HislipTestServer::fillResponses(Connection& c) {
  HislipSession& session = *c.owned;
  while (c.output.size() < OUTPUT_LOW_WATER && !stopped_ && !silent_) {
    std::optional<Message> next = session.nextResponse();
    if (!next) {
      session.endResponse();  // a stalled image: nothing more comes
      return;
    }
    const Fault fault = setup_.fault;
    if (fault == Fault::VENDOR_MESSAGE && next->header.parameter != lastVendorFor_) {
      queue(c, makeMessage(VENDOR_TYPE, 0, 0, "own"));
      lastVendorFor_ = next->header.parameter;
    }
    if (fault == Fault::OVERSIZED) next->payload.resize(session.clientMaximum() + 1, 'x');
    if (fault == Fault::UNKNOWN_ID) next->header.parameter = UNKNOWN_MESSAGE_ID;
    next->header.payloadLength = next->payload.size();
    if (fault == Fault::BAD_HEADER) {
      Text bytes = encodeHeader(next->header) + next->payload;
      bytes[0] = 'X';
      c.output += bytes;
      continue;
    }
    const bool stopping = (fault == Fault::STOP_AFTER || fault == Fault::FATAL_AFTER ||
                           fault == Fault::SILENT_AFTER) &&
                          responseBytes_ + next->payload.size() >= setup_.stopAfter;
    if (stopping) {
      next->payload.resize(static_cast<size_t>(setup_.stopAfter - responseBytes_));
      next->header = {DATA, 0, next->header.parameter, next->payload.size()};
      queue(c, *next);
      if (fault == Fault::FATAL_AFTER) queue(c, makeMessage(FATAL_ERROR, FATAL_UNIDENTIFIED, 0, "gone"));
      if (fault == Fault::SILENT_AFTER) {
        silent_ = true;
        return;
      }
      stopEverything(c);
      return;
    }
    responseBytes_ += next->payload.size();
    const bool emptyEnd = fault == Fault::EMPTY_END || fault == Fault::EMPTY_END_HELD;
    if (emptyEnd && next->header.type == DATA_END) {
      next->header.type = DATA;
      queue(c, *next);
      const Text end = encodeHeader({DATA_END, 0, next->header.parameter, 0});
      if (fault == Fault::EMPTY_END_HELD) held_ += end; else c.output += end;
      continue;
    }
    queue(c, *next);
  }
}

}  // namespace hisliptest
