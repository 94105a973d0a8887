/*
 * Browses for HiSLIP services on a detached thread and collects their addresses for a caller that
 * waits only as long as it chooses. The thread loads avahi and turns its poll: onBrowsed starts a
 * resolver for each new service, and onResolved hands the address to add. Thread and HislipBrowse
 * share one State through a shared_ptr, so either may end first. The mutex guards found and
 * problem, and the eventfd done wakes services when the browse is over.
 */
#include "backends/hislip/hislip_browse.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "backends/hislip/avahi_library.h"
#include "runtime/wait.h"

namespace {

constexpr const char* SERVICE_TYPE = "_hislip._tcp";

}  // namespace

struct HislipBrowse::State {
  std::string libraryPath;
  Deadline end = Deadline::forEver();
  // Written when the browse is over and never read, so it stays readable and later calls of
  // services need not wait.
  int done = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::mutex mutex;
  std::vector<HostPort> found;
  std::string problem;
  // Touched by the browse's thread alone.
  std::unique_ptr<AvahiLibrary> library;
  AvahiClient* client = nullptr;
  // Resolvers started whose callback has not yet run; at 0 with allForNow set, nothing more is
  // awaited.
  int resolving = 0;
  bool allForNow = false;

  ~State() {
    if (done >= 0) ::close(done);
  }
  void run();
  void browse(AvahiSimplePoll* poll);
  void resolve(AvahiIfIndex interface, AvahiProtocol protocol, const char* name,
               const char* type, const char* domain);
  void add(const AvahiAddress* address, uint16_t port);
  void fail(const std::string& why) {
    const std::lock_guard<std::mutex> hold(mutex);
    problem = why;
  }
};

namespace {

using State = HislipBrowse::State;

// avahi's waits, as the run's wait with the browse's end.
int pollWithin(pollfd* fds, unsigned count, int timeoutMillis, void* userdata) {
  const State& state = *static_cast<State*>(userdata);
  Deadline until = state.end;
  // The earlier limit wins: with 3 s left to the end and 500 asked for, the wait is 0.5 s. A
  // negative time-out leaves the end alone as the limit.
  if (timeoutMillis >= 0) until = until.earlier(Deadline::after(timeoutMillis / 1000.0));
  if (waitReady(fds, count, until) != WaitOutcome::READY) return 0;
  return static_cast<int>(
      std::count_if(fds, fds + count, [](const pollfd& fd) { return fd.revents != 0; }));
}

void onClient(AvahiClient*, AvahiClientState, void*) {}

void onResolved(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol,
                AvahiResolverEvent event, const char*, const char*, const char*, const char*,
                const AvahiAddress* address, uint16_t port, AvahiStringList*,
                AvahiLookupResultFlags, void* userdata) {
  auto& state = *static_cast<State*>(userdata);
  if (event == AVAHI_RESOLVER_FOUND && address != nullptr) state.add(address, port);
  // Freed and counted down on a failed look-up too, or browse would wait for it until its end.
  state.library->avahi_service_resolver_free(resolver);
  --state.resolving;
}

void onBrowsed(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
               AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
               AvahiLookupResultFlags, void* userdata) {
  auto& state = *static_cast<State*>(userdata);
  if (event == AVAHI_BROWSER_NEW) state.resolve(interface, protocol, name, type, domain);
  // After a failure no more news is awaited either, but resolvers already started still get their
  // time.
  if (event == AVAHI_BROWSER_ALL_FOR_NOW || event == AVAHI_BROWSER_FAILURE) state.allForNow = true;
}

// Signals are for the listing's own thread.
void holdSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

}  // namespace

void State::resolve(AvahiIfIndex interface, AvahiProtocol protocol, const char* name,
                    const char* type, const char* domain) {
  // Counted only when the resolver was made: a refused one has no callback that would count it
  // down.
  if (library->avahi_service_resolver_new(client, interface, protocol, name, type, domain,
                                          AVAHI_PROTO_INET, 0, onResolved, this) != nullptr)
    ++resolving;
}

void State::add(const AvahiAddress* address, uint16_t port) {
  char text[AVAHI_ADDRESS_STR_MAX] = "";
  library->avahi_address_snprint(text, sizeof text, address);
  const HostPort service{text, port};
  const std::lock_guard<std::mutex> hold(mutex);
  // The browse covers all interfaces, so one service can be resolved more than once; the same
  // address with another port is kept as a second entry.
  const bool known = std::any_of(found.begin(), found.end(), [&](const HostPort& seen) {
    return seen.host == service.host && seen.port == service.port;
  });
  if (!known) found.push_back(service);
}

void State::browse(AvahiSimplePoll* poll) {
  library->avahi_simple_poll_set_func(poll, pollWithin, this);
  int error = 0;
  client =
      library->avahi_client_new(library->avahi_simple_poll_get(poll), 0, onClient, this, &error);
  if (client == nullptr) {
    fail(std::string("avahi: ") + library->avahi_strerror(error));
    return;
  }
  if (library->avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, SERVICE_TYPE,
                                         nullptr, 0, onBrowsed, this) == nullptr) {
    fail("avahi refused the browse");
  } else {
    // Both conditions are needed: allForNow can come while resolvers still run, and resolving is
    // also 0 before the first service is seen.
    while (!end.passed() && !(allForNow && resolving == 0) &&
           library->avahi_simple_poll_iterate(poll, end.pollMillis()) == 0) {
    }
  }
  library->avahi_client_free(client);  // and its browser and resolvers
}

void State::run() {
  holdSignals();
  std::string why;
  library = loadAvahiLibrary(libraryPath, why);
  if (!library) {
    fail(why);
  } else if (AvahiSimplePoll* poll = library->avahi_simple_poll_new()) {
    browse(poll);
    library->avahi_simple_poll_free(poll);
  } else {
    fail("avahi: no poll");
  }
  // Reached after a failure as well, so that services wakes at once instead of at its deadline.
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t told = ::write(done, &one, sizeof one);
}

HislipBrowse::HislipBrowse(const std::string& libraryPath, Deadline browseEnd)
    : state_(std::make_shared<State>()) {
  // Set before the thread starts, as it reads the path and the end without the mutex.
  state_->libraryPath = libraryPath;
  state_->end = browseEnd;
  try {
    std::thread([state = state_] { state->run(); }).detach();
  } catch (const std::system_error&) {
    // No run will signal done in this case, so it is done here.
    state_->fail("no thread for the browse");
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t told = ::write(state_->done, &one, sizeof one);
  }
}

std::vector<HostPort> HislipBrowse::services(Deadline deadline) {
  // The wait's outcome does not matter: after a time-out or a signal, whatever is resolved so far
  // is copied under the mutex, as the thread may still be adding.
  waitReady(state_->done, POLLIN, deadline);
  const std::lock_guard<std::mutex> hold(state_->mutex);
  return state_->found;
}

std::string HislipBrowse::where() const {
  const std::lock_guard<std::mutex> hold(state_->mutex);
  const std::string problem = state_->problem.empty() ? "none" : state_->problem;
  return std::string("HiSLIP services (") + SERVICE_TYPE + ") by mDNS: " + problem;
}
