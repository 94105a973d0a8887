#include "backends/host_lookup.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include "runtime/wait.h"

namespace {

// Shared by the caller and the resolver's thread; whichever lets go last
// frees the addresses that nobody took.
struct Lookup {
  std::string host;
  std::string service;
  addrinfo hints{};
  int done = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::mutex mutex;
  int status = 0;
  addrinfo* found = nullptr;

  ~Lookup() {
    if (found != nullptr) ::freeaddrinfo(found);
    if (done >= 0) ::close(done);
  }
  void run() {
    addrinfo* addresses = nullptr;
    const int result = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses);
    {
      const std::lock_guard<std::mutex> hold(mutex);
      status = result;
      found = addresses;
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t told = ::write(done, &one, sizeof one);
  }
  AddressList take(std::string& failure) {
    const std::lock_guard<std::mutex> hold(mutex);
    if (status != 0) failure = ::gai_strerror(status);
    AddressList taken(found, &::freeaddrinfo);
    found = nullptr;
    return taken;
  }
};

// The lookup's own thread, or the caller's when no thread can be had.
bool startApart(const std::shared_ptr<Lookup>& lookup) {
  try {
    std::thread([lookup] { lookup->run(); }).detach();
    return true;
  } catch (const std::system_error&) {
    lookup->run();
    return false;
  }
}

}  // namespace

AddressList lookUpHost(const std::string& host, const std::string& service, const addrinfo& hints,
                       Deadline deadline, std::string& failure, bool& signalled) {
  signalled = false;
  // An address written as one needs no name service, and no wait.
  addrinfo numeric = hints;
  numeric.ai_flags |= AI_NUMERICHOST;
  addrinfo* written = nullptr;
  if (::getaddrinfo(host.c_str(), service.c_str(), &numeric, &written) == 0)
    return {written, &::freeaddrinfo};
  auto lookup = std::make_shared<Lookup>();
  lookup->host = host;
  lookup->service = service;
  lookup->hints = hints;
  if (lookup->done < 0) {
    lookup->run();
  } else if (startApart(lookup)) {
    const WaitOutcome ready = waitReady(lookup->done, POLLIN, deadline);
    if (ready == WaitOutcome::SIGNALLED) {
      signalled = true;
      failure = "the look-up was cut short by a signal";
      return {nullptr, &::freeaddrinfo};
    }
    if (ready == WaitOutcome::FAILED) {
      failure = std::string("the wait for the look-up failed (") + std::strerror(errno) + ")";
      return {nullptr, &::freeaddrinfo};
    }
    if (ready != WaitOutcome::READY) {
      failure = "no answer from the name service within the time-out";
      return {nullptr, &::freeaddrinfo};
    }
  }
  return lookup->take(failure);
}
