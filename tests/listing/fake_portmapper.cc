/*
 * Plays a portmapper on UDP port 111 that answers the first GETPORT call for the VXI-11 core
 * program, then may flood the caller with copies of that reply. One socket receives and another
 * answers, so the reply comes from a different port than the one called. serve() runs on its own
 * thread and passes each datagram to answer(), which starts the flood() threads.
 */
#include "listing/fake_portmapper.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "backends/vxi11/fake_vxi11_server.h"

namespace listingtest {

namespace {

constexpr uint16_t PORTMAPPER_PORT = 111;
constexpr uint32_t PORTMAPPER_PROGRAM = 100000;
constexpr uint32_t GETPORT = 3;
constexpr uint32_t VXI11_CORE = 0x0607AF;
constexpr uint32_t RPC_CALL = 0;
constexpr uint32_t RPC_REPLY = 1;

// n counts 4-byte words, so word 10 is bytes 40 to 43. The copy avoids an unaligned read; the
// caller checks the length first.
uint32_t wordAt(const char* bytes, size_t n) {
  uint32_t value = 0;
  std::memcpy(&value, bytes + 4 * n, 4);
  return ntohl(value);
}

// A UDP socket bound to address:port; -1 and the reason when it cannot be.
int boundSocket(const std::string& address, uint16_t port, std::string& problem) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  // Stops at the first failure, so bind never sees a bad descriptor or an unparsed address.
  if (fd < 0 || ::inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    problem = "cannot bind " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

FakePortmapper::FakePortmapper(const PortmapperSetup& setup) : setup_(setup) {
  listener_ = boundSocket(setup.listenOn, PORTMAPPER_PORT, problem_);
  // Port 0 lets the system choose a free port.
  if (listener_ >= 0) answerer_ = boundSocket(setup.answerFrom, 0, problem_);
  if (answerer_ >= 0 && !thread_.start([this] { serve(); })) problem_ = "no pipe";
}

FakePortmapper::~FakePortmapper() {
  // The serving thread goes first, because it adds to senders_, which must not grow during the
  // joins. stopping_ then ends the floods before their time is up.
  thread_.stop();
  stopping_ = true;
  for (std::thread& sender : senders_) sender.join();
  for (int fd : {listener_, answerer_})
    if (fd >= 0) ::close(fd);
}

void FakePortmapper::serve() {
  for (;;) {
    pollfd fds[] = {{listener_, POLLIN, 0}, {thread_.stopFd(), POLLIN, 0}};
    // After an interrupted poll both revents are 0, so the loop starts another round.
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    // Looked at before the listener, so a stop wins over a waiting call.
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    char call[512];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t got = ::recvfrom(listener_, call, sizeof call, 0,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (got > 0) answer(call, static_cast<size_t>(got), &from, fromLength);
  }
}

// The call's words: xid, CALL, RPC 2, program, version, procedure, the
// credential and verifier (AUTH_NONE: flavour and length each), then the
// arguments: program, version, protocol, port.
void FakePortmapper::answer(const char* call, size_t length, const void* to,
                            unsigned toLength) {
  constexpr size_t ARGUMENTS = 10;
  // The length test must come first: it asks for 56 bytes, which covers each word read after it.
  // Other calls get no reply.
  if (length < 4 * (ARGUMENTS + 4) || wordAt(call, 1) != RPC_CALL ||
      wordAt(call, 3) != PORTMAPPER_PROGRAM || wordAt(call, 5) != GETPORT ||
      wordAt(call, ARGUMENTS) != VXI11_CORE)
    return;
  // Only matching calls are counted, and only the first gets past here, so the senders start once.
  if (calls_++ > 0) return;
  // xid, REPLY, MSG_ACCEPTED, verifier AUTH_NONE, SUCCESS, the port.
  const Text reply = vxi11test::Xdr()
                         .word(wordAt(call, 0))
                         .word(RPC_REPLY)
                         .word(0)
                         .word(0)
                         .word(0)
                         .word(0)
                         .word(setup_.answerPort)
                         .bytes;
  ::sendto(answerer_, reply.data(), reply.size(), 0, static_cast<const sockaddr*>(to), toLength);
  // The threads outlive this call and the caller's buffers, so they get their own copies of the
  // reply and address.
  const std::vector<char> bytes(reply.begin(), reply.end());
  const auto* first = static_cast<const char*>(to);
  const std::vector<char> address(first, first + toLength);
  // Set before the threads start, since each counts itself off when it ends.
  active_ = setup_.senders;
  for (int i = 0; i < setup_.senders; ++i)
    senders_.emplace_back([this, bytes, address, toLength] { flood(bytes, address, toLength); });
}

void FakePortmapper::flood(std::vector<char> reply, std::vector<char> to, unsigned toLength) {
  std::string ignored;
  const int fd = boundSocket(setup_.answerFrom, 0, ignored);
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::duration<double>(setup_.floodSeconds);
  while (fd >= 0 && !stopping_ && std::chrono::steady_clock::now() < end) {
    // With MSG_DONTWAIT a full buffer fails instead of blocking, so the stop flag and the end time
    // are looked at again; only datagrams sent are counted.
    if (::sendto(fd, reply.data(), reply.size(), MSG_DONTWAIT,
                 reinterpret_cast<const sockaddr*>(to.data()), toLength) > 0)
      ++resent_;
  }
  // Reached without a socket too, so a failed bind still counts its sender off.
  --active_;
  if (fd >= 0) ::close(fd);
}

}  // namespace listingtest
