#include "listing/portmapper_sweep.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <rpc/pmap_prot.h>

#include <algorithm>
#include <cerrno>

#include "backends/vxi11/rpc_channel.h"
#include "runtime/wait.h"

namespace {

constexpr RpcProgram PORTMAPPER = {PMAPPROG, PMAPVERS};
constexpr size_t CALL_ROOM = 128;
constexpr size_t ANSWER_ROOM = 512;
// Answers beyond this many are not waited for: a network cannot flood the
// listing.
constexpr size_t MOST_HOSTS = 256;

std::string dotted(uint32_t networkOrder) {
  char text[INET_ADDRSTRLEN] = "";
  in_addr address{networkOrder};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

struct Broadcast {
  std::string interface;
  uint32_t address;  // network order
};

std::vector<Broadcast> broadcastAddresses() {
  std::vector<Broadcast> found;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return found;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    const bool usable = entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET &&
                        (entry->ifa_flags & IFF_UP) != 0 &&
                        (entry->ifa_flags & IFF_BROADCAST) != 0 &&
                        entry->ifa_broadaddr != nullptr;
    if (!usable) continue;
    const auto* broadcast = reinterpret_cast<const sockaddr_in*>(entry->ifa_broadaddr);
    found.push_back({entry->ifa_name, broadcast->sin_addr.s_addr});
  }
  ::freeifaddrs(list);
  return found;
}

}  // namespace

PortmapperSweep::PortmapperSweep(RpcProgram program)
    : xid_(static_cast<uint32_t>(::getpid()) * 2654435761u ^
           static_cast<uint32_t>(Deadline::nowNs())),
      call_(CALL_ROOM) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  pmap query{program.number, program.version, IPPROTO_TCP, 0};
  uint32_t length = 0;
  if (!encodeRpcCall(call_.data(), call_.size(), xid_, PORTMAPPER, PMAPPROC_GETPORT,
                     xdrProc(::xdr_pmap), &query, length))
    length = 0;
  call_.resize(length);
  for (const Broadcast& broadcast : broadcastAddresses())
    sendTo(broadcast.address, "by broadcast on " + broadcast.interface + " (" +
                                  dotted(broadcast.address) + ")");
  sendTo(htonl(INADDR_LOOPBACK), "at 127.0.0.1");
}

PortmapperSweep::~PortmapperSweep() {
  if (fd_ >= 0) ::close(fd_);
}

void PortmapperSweep::sendTo(uint32_t address, const std::string& words) {
  where_ += (where_.empty() ? "" : " and ") + words;
  if (fd_ < 0 || call_.empty()) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(PMAPPORT);
  to.sin_addr.s_addr = address;
  ::sendto(fd_, call_.data(), call_.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
           sizeof to);
}

bool PortmapperSweep::takeAnswer(std::vector<HostPort>& hosts) {
  char answer[ANSWER_ROOM];
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  const ssize_t got = ::recvfrom(fd_, answer, sizeof answer, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (got < 0) return errno == EINTR;
  u_long port = 0;
  if (!decodeRpcReply(answer, static_cast<size_t>(got), xid_,
                      xdrProc(::xdr_u_long), &port) ||
      port == 0 || port > 65535)
    return true;
  const std::string host = dotted(from.sin_addr.s_addr);
  const bool known = std::any_of(hosts.begin(), hosts.end(),
                                 [&](const HostPort& seen) { return seen.host == host; });
  if (!known) hosts.push_back({host, static_cast<uint16_t>(port)});
  return true;
}

std::vector<HostPort> PortmapperSweep::answers(Deadline deadline) {
  std::vector<HostPort> hosts;
  if (fd_ < 0) return hosts;
  while (hosts.size() < MOST_HOSTS) {
    if (takeAnswer(hosts)) {
      if (checkWait(Deadline::forEver()) == WaitOutcome::SIGNALLED) break;
      continue;
    }
    if (waitReady(fd_, POLLIN, deadline) != WaitOutcome::READY) break;
  }
  return hosts;
}
