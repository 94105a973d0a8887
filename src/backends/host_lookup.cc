#include "backends/host_lookup.h"

#include <time.h>

#include <algorithm>

#include "runtime/breaks.h"

namespace {

// How often a lookup in progress looks for a noted signal: the resolver's
// own waits cannot be joined with the wake descriptor.
constexpr auto SLICE = std::chrono::milliseconds(50);

// What the resolver's thread reads and writes while it works: it must
// outlive every wait for it.
struct Lookup {
  std::string host;
  std::string service;
  addrinfo hints;
  gaicb request{};
};

// Gives the lookup up. One the resolver is still working on stays with it
// (a few bytes, once in a run that is about to end or to report).
void abandon(Lookup* lookup) {
  const int cancelled = ::gai_cancel(&lookup->request);
  if (cancelled == EAI_NOTCANCELED) return;
  if (cancelled == EAI_ALLDONE && lookup->request.ar_result != nullptr)
    ::freeaddrinfo(lookup->request.ar_result);
  delete lookup;
}

timespec sliceUntil(std::optional<std::chrono::steady_clock::time_point> deadline) {
  auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(SLICE);
  if (deadline) {
    wait = std::min(wait, std::chrono::duration_cast<std::chrono::nanoseconds>(
                              *deadline - std::chrono::steady_clock::now()));
    wait = std::max(wait, std::chrono::nanoseconds(0));
  }
  return {static_cast<time_t>(wait.count() / 1000000000),
          static_cast<long>(wait.count() % 1000000000)};
}

}  // namespace

AddressList lookUpHost(const std::string& host, const std::string& service, const addrinfo& hints,
                       std::optional<std::chrono::steady_clock::time_point> deadline,
                       std::string& problem) {
  // An address written as one needs no resolver, and no wait.
  addrinfo numeric = hints;
  numeric.ai_flags |= AI_NUMERICHOST;
  addrinfo* written = nullptr;
  if (::getaddrinfo(host.c_str(), service.c_str(), &numeric, &written) == 0)
    return AddressList(written);
  auto* lookup = new Lookup{host, service, hints};
  lookup->request.ar_name = lookup->host.c_str();
  lookup->request.ar_service = lookup->service.c_str();
  lookup->request.ar_request = &lookup->hints;
  gaicb* requests[] = {&lookup->request};
  if (const int started = ::getaddrinfo_a(GAI_NOWAIT, requests, 1, nullptr); started != 0) {
    delete lookup;
    problem = ::gai_strerror(started);
    return nullptr;
  }
  for (;;) {
    const int status = ::gai_error(&lookup->request);
    if (status != EAI_INPROGRESS) {
      AddressList found(lookup->request.ar_result);
      delete lookup;
      if (status != 0) problem = ::gai_strerror(status);
      return status == 0 ? std::move(found) : nullptr;
    }
    if (pendingSignal() != SignalKind::NONE) {
      abandon(lookup);
      endIfSignalled();
      problem = "the run is ending";
      return nullptr;
    }
    if (deadline && std::chrono::steady_clock::now() >= *deadline) {
      abandon(lookup);
      problem = "no answer within the time-out";
      return nullptr;
    }
    const timespec slice = sliceUntil(deadline);
    ::gai_suspend(requests, 1, &slice);
  }
}
