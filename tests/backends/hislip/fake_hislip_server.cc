#include "backends/hislip/fake_hislip_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "support/counting_image.h"
#include "support/loopback_listener.h"

namespace hisliptest {

namespace {

// The message types of protocol 1.0 that this instrument uses.
enum : uint8_t {
  INITIALIZE = 0,
  INITIALIZE_RESPONSE = 1,
  DATA = 6,
  DATA_END = 7,
  DEVICE_CLEAR_COMPLETE = 8,
  DEVICE_CLEAR_ACKNOWLEDGE = 9,
  ASYNC_REMOTE_LOCAL_CONTROL = 10,
  ASYNC_REMOTE_LOCAL_RESPONSE = 11,
  INTERRUPTED = 13,
  ASYNC_MAXIMUM_MESSAGE_SIZE = 15,
  ASYNC_MAXIMUM_MESSAGE_SIZE_RESPONSE = 16,
  ASYNC_INITIALIZE = 17,
  ASYNC_INITIALIZE_RESPONSE = 18,
  ASYNC_DEVICE_CLEAR = 19,
  ASYNC_SERVICE_REQUEST = 20,
  ASYNC_DEVICE_CLEAR_ACKNOWLEDGE = 23,
  VENDOR_TYPE = 200,
};

constexpr size_t HEADER = 16;
constexpr uint32_t PROTOCOL_1_0 = 0x0100;
constexpr uint16_t SESSION = 1;
constexpr uint64_t MAXIMUM_MESSAGE_SIZE = 1 << 20;
constexpr size_t IMAGE_MESSAGE = 2000;
// The flood is queued in blocks of about this size, whenever less is waiting.
constexpr size_t FLOOD_BLOCK = 16384;

void putBigEndian(Text& out, uint64_t value, int bytes) {
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
    out += static_cast<char>((value >> shift) & 0xFF);
}

uint64_t bigEndianAt(TextView bytes, size_t offset, int count) {
  uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

Text message(uint8_t type, uint8_t control, uint32_t parameter, TextView payload = {}) {
  Text out = "HS";
  out += static_cast<char>(type);
  out += static_cast<char>(control);
  putBigEndian(out, parameter, 4);
  putBigEndian(out, payload.size(), 8);
  out += payload;
  return out;
}

}  // namespace

struct FakeHislipServer::Connection {
  explicit Connection(int descriptor) : fd(descriptor) {}
  int fd;
  Text in;
  Text out;
  Text flood;  // the message sent without end, once flooding
};

FakeHislipServer::FakeHislipServer(const FakeHislipSetup& setup) : setup_(setup) {
  listener_ = listenOnLoopback(port_, 4);
  if (listener_ < 0 || !thread_.start([this] { serve(); })) port_ = 0;
}

FakeHislipServer::~FakeHislipServer() {
  thread_.stop();
  for (Connection* connection : connections_) {
    ::close(connection->fd);
    delete connection;
  }
  if (listener_ >= 0) ::close(listener_);
}

std::optional<FakeHislipServer::Clock::time_point> FakeHislipServer::floodStart() {
  std::lock_guard lock(mutex_);
  return floodStart_;
}

void FakeHislipServer::serve() {
  for (;;) {
    std::vector<pollfd> entries = {{thread_.stopFd(), POLLIN, 0}, {listener_, POLLIN, 0}};
    // A flooding connection reads nothing more: what the client answers
    // (Error for a maker's own message) fills its socket and then waits.
    for (Connection* c : connections_) {
      const bool sending = !c->out.empty() || !c->flood.empty();
      const short reading = c->flood.empty() ? POLLIN : 0;
      entries.push_back({c->fd, static_cast<short>(reading | (sending ? POLLOUT : 0)), 0});
    }
    if (::poll(entries.data(), entries.size(), -1) < 0) continue;
    if (entries[0].revents != 0) return;
    if (entries[1].revents != 0) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) connections_.push_back(new Connection(fd));
    }
    std::vector<Connection*> gone;
    for (size_t i = 2; i < entries.size(); ++i) {
      Connection* c = connections_[i - 2];
      if (entries[i].revents != 0 && !handle(*c)) gone.push_back(c);
    }
    for (Connection* c : gone) {
      std::erase(connections_, c);
      ::close(c->fd);
      delete c;
    }
  }
}

// Reads what came, answers every whole message, sends what waits; false
// when the client has gone.
bool FakeHislipServer::handle(Connection& c) {
  if (!c.flood.empty()) return sendQueued(c);
  char bytes[65536];
  const ssize_t got = ::recv(c.fd, bytes, sizeof bytes, MSG_DONTWAIT);
  if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return false;
  if (got > 0) c.in.append(bytes, static_cast<size_t>(got));
  while (c.in.size() >= HEADER) {
    if (c.in.compare(0, 2, "HS") != 0) return false;
    const uint64_t length = bigEndianAt(c.in, 8, 8);
    if (c.in.size() < HEADER + length) break;
    const Text payload = c.in.substr(HEADER, length);
    const bool kept = answer(c, static_cast<uint8_t>(c.in[2]),
                             static_cast<uint32_t>(bigEndianAt(c.in, 4, 4)), payload);
    c.in.erase(0, HEADER + length);
    if (!kept) return false;
  }
  return sendQueued(c);
}

bool FakeHislipServer::answer(Connection& c, uint8_t type, uint32_t parameter, TextView payload) {
  if (!c.flood.empty()) return true;  // what came with the message that set the flood off
  const HislipFlood flood = setup_.flood;
  switch (type) {
    case INITIALIZE:
      c.out += message(INITIALIZE_RESPONSE, 0, PROTOCOL_1_0 << 16 | SESSION);
      return true;
    case ASYNC_INITIALIZE:
      if (flood == HislipFlood::SERVICE_REQUEST_AT_INITIALIZE) {
        startFlood(c, message(ASYNC_SERVICE_REQUEST, 0x40, 0));
      } else {
        c.out += message(ASYNC_INITIALIZE_RESPONSE, 0, 'F' << 8 | 'K');
      }
      return true;
    case ASYNC_MAXIMUM_MESSAGE_SIZE: {
      Text size;
      putBigEndian(size, MAXIMUM_MESSAGE_SIZE, 8);
      c.out += message(ASYNC_MAXIMUM_MESSAGE_SIZE_RESPONSE, 0, 0, size);
      return true;
    }
    case ASYNC_REMOTE_LOCAL_CONTROL:
      c.out += message(ASYNC_REMOTE_LOCAL_RESPONSE, 0, 0);
      return true;
    case ASYNC_DEVICE_CLEAR:
      if (flood == HislipFlood::CLEAR_ACKNOWLEDGE_AT_CLEAR) {
        startFlood(c, message(DEVICE_CLEAR_ACKNOWLEDGE, 0, 0));
      } else {
        c.out += message(ASYNC_DEVICE_CLEAR_ACKNOWLEDGE, 0, 0);
      }
      return true;
    case DEVICE_CLEAR_COMPLETE:
      c.out += message(DEVICE_CLEAR_ACKNOWLEDGE, 0, 0);
      return true;
    case DATA_END:
      break;
    default:
      return true;
  }
  if (payload.find("format?") != TextView::npos) c.out += message(DATA_END, 0, parameter, "BMP\n");
  if (payload.find("hardcopy start") == TextView::npos) return true;
  const Text image = countingImage(setup_.imageSize);
  for (size_t at = 0; at < setup_.floodAfter; at += IMAGE_MESSAGE)
    c.out += message(DATA, 0, parameter, TextView(image).substr(at, IMAGE_MESSAGE));
  switch (flood) {
    case HislipFlood::INTERRUPTED: startFlood(c, message(INTERRUPTED, 0, parameter)); break;
    case HislipFlood::EMPTY_DATA: startFlood(c, message(DATA, 0, parameter)); break;
    case HislipFlood::STALE_DATA: startFlood(c, message(DATA, 0, parameter - 2, "stale")); break;
    case HislipFlood::VENDOR_TYPE: startFlood(c, message(VENDOR_TYPE, 0, 0, "own")); break;
    default: break;
  }
  return true;
}

void FakeHislipServer::startFlood(Connection& c, Text flooding) {
  c.flood = std::move(flooding);
  std::lock_guard lock(mutex_);
  floodStart_ = Clock::now();
}

// What waits goes out as far as the socket takes it; a flood is topped up
// block by block, so it never ends.
bool FakeHislipServer::sendQueued(Connection& c) {
  for (;;) {
    if (!c.flood.empty() && c.out.size() < FLOOD_BLOCK) {
      for (size_t n = 0; n < FLOOD_BLOCK; n += c.flood.size()) c.out += c.flood;
    }
    if (c.out.empty()) return true;
    const ssize_t sent = ::send(c.fd, c.out.data(), c.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    if (!c.flood.empty()) floodBytes_ += static_cast<uint64_t>(sent);
    c.out.erase(0, static_cast<size_t>(sent));
  }
}

}  // namespace hisliptest
