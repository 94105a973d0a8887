#include "backends/vxi11/portmapper_sweep.h"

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
// Hosts beyond this many are not waited for. A host's repeated answers count
// once; a flood of them ends with the sweep's deadline.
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

uint32_t addressOf(const sockaddr* address) {
  return reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr;
}

// The interface's broadcast address as set, or else the one its address and
// netmask give. An address added without one is reported with its own
// address in the broadcast's place, and a point-to-point interface's peer
// is no broadcast; 0 where the netmask leaves no host part (a /32).
uint32_t broadcastOf(const ifaddrs& entry) {
  const uint32_t own = addressOf(entry.ifa_addr);
  if ((entry.ifa_flags & IFF_BROADCAST) != 0 && entry.ifa_broadaddr != nullptr &&
      entry.ifa_broadaddr->sa_family == AF_INET) {
    const uint32_t set = addressOf(entry.ifa_broadaddr);
    if (set != own && set != htonl(INADDR_ANY)) return set;
  }
  if (entry.ifa_netmask == nullptr) return 0;
  const uint32_t mask = addressOf(entry.ifa_netmask);
  const uint32_t derived = (own & mask) | ~mask;
  return derived == own ? 0 : derived;
}

std::vector<Broadcast> broadcastAddresses() {
  std::vector<Broadcast> found;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return found;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // Loopback is asked at 127.0.0.1.
    const bool usable = entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET &&
                        (entry->ifa_flags & IFF_UP) != 0 &&
                        (entry->ifa_flags & IFF_LOOPBACK) == 0;
    if (!usable) continue;
    if (const uint32_t broadcast = broadcastOf(*entry))
      found.push_back({entry->ifa_name, broadcast});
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
  // Once the deadline has passed, what is in is still taken, but no more
  // datagrams than a full list of hosts would need: senders that keep
  // sending never keep the sweep.
  size_t lateLeft = MOST_HOSTS;
  while (hosts.size() < MOST_HOSTS) {
    const WaitOutcome now = checkWait(deadline);
    if (now == WaitOutcome::SIGNALLED) break;
    if (now == WaitOutcome::TIMED_OUT && lateLeft-- == 0) break;
    if (takeAnswer(hosts)) continue;
    if (now == WaitOutcome::TIMED_OUT || waitReady(fd_, POLLIN, deadline) != WaitOutcome::READY)
      break;
  }
  return hosts;
}
