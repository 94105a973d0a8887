#include "backends/host_connect.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "backends/host_lookup.h"
#include "backends/tcp_connect.h"
#include "runtime/wire_trace.h"

namespace {

std::string addressText(const addrinfo& address) {
  char text[NI_MAXHOST] = "?";
  ::getnameinfo(address.ai_addr, address.ai_addrlen, text, sizeof text, nullptr, 0,
                NI_NUMERICHOST);
  return text;
}

std::string addressesText(const addrinfo* addresses) {
  std::string text;
  for (const addrinfo* a = addresses; a != nullptr; a = a->ai_next)
    text += (text.empty() ? "" : " ") + addressText(*a);
  return text;
}

ConnectFailure failureOf(int error) {
  switch (error) {
    case ECONNREFUSED: return ConnectFailure::REFUSED;
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN: return ConnectFailure::NO_ANSWER;
    case EINTR: return ConnectFailure::SIGNALLED;
    default: return ConnectFailure::OTHER;
  }
}

// The outcome of one attempt, for its trace line.
std::string attemptWords(int error, Deadline deadline) {
  if (error == 0) return "connected";
  if (error == ETIMEDOUT || error == EINTR) return traceWaitEnded(error == EINTR, deadline);
  return std::string(failureOf(error) == ConnectFailure::REFUSED ? "refused (" : "failed (") +
         std::strerror(error) + ")";
}

// The error that says most of the attempts so far: a signal ends them;
// otherwise the first time-out or refusal, or else the first error, is the
// root cause that a later attempt (on a spent deadline, an address family
// the host has no route for) would hide.
int keptError(int kept, int attempt) {
  const auto rootCause = [](int error) { return error == ETIMEDOUT || error == ECONNREFUSED; };
  if (attempt == EINTR || kept == 0 || (!rootCause(kept) && rootCause(attempt))) return attempt;
  return kept;
}

std::string failureWords(const std::string& host, uint16_t port, int error, Deadline deadline) {
  const std::string where = host + " on TCP port " + std::to_string(port);
  switch (failureOf(error)) {
    case ConnectFailure::REFUSED:
      return "the host " + host + " refused the connection on TCP port " + std::to_string(port) +
             ": nothing listens there";
    case ConnectFailure::NO_ANSWER: {
      char within[64];
      std::snprintf(within, sizeof within, "within %.1f s", deadline.secondsSinceSet());
      const std::string how = error == ETIMEDOUT ? "does not answer on TCP port " +
                                                       std::to_string(port) + " " + within
                                                 : "cannot be reached on TCP port " +
                                                       std::to_string(port) + " (" +
                                                       std::strerror(error) + ")";
      return "the host " + host + " " + how +
             ": is it switched on and on this network, and is the address right?";
    }
    case ConnectFailure::SIGNALLED: return "the connection to " + where + " was cut short by a signal";
    default: return "cannot connect to " + where + " (" + std::strerror(error) + ")";
  }
}

}  // namespace

HostConnection connectToHost(const std::string& host, uint16_t port, Deadline deadline,
                             TextView layer) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  HostConnection made;
  std::string resolver;
  bool signalled = false;
  const AddressList found =
      lookUpHost(host, std::to_string(port), hints, deadline, resolver, signalled);
  if (!found) {
    made.failure = signalled ? ConnectFailure::SIGNALLED : ConnectFailure::NAME_NOT_FOUND;
    made.words = "the host name " + host + " cannot be found (" + resolver +
                 "): check its spelling, or give the host's address";
    if (wireTracing()) wireTrace(layer, "look-up " + traceBytes(host) + " -> " + resolver);
    return made;
  }
  const std::string addresses = addressesText(found.get());
  if (wireTracing() && addresses != host)
    wireTrace(layer, "look-up " + traceBytes(host) + " -> " + addresses);
  int error = 0;
  // A signal ends the attempts: the run ends, and no other address is tried.
  for (const addrinfo* a = found.get(); a != nullptr && made.fd < 0 && error != EINTR;
       a = a->ai_next) {
    int attempt = 0;
    made.fd = connectTcp(*a, deadline, attempt);
    if (wireTracing())
      wireTrace(layer, "connect " + addressText(*a) + " port " + std::to_string(port) + " -> " +
                           attemptWords(attempt, deadline));
    error = keptError(error, attempt);
  }
  if (made.fd < 0) {
    made.failure = failureOf(error);
    made.words = failureWords(host, port, error, deadline);
  }
  return made;
}
