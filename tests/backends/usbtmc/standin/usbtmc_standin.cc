// A stand-in for Linux's usbtmc driver and a USBTMC device, for tests only:
// preloaded (LD_PRELOAD) into a program, it answers open, close, read,
// write, ioctl and poll for one device node and passes every other call
// on (poll and ppoll both); a program that never opens the node runs as
// without it. QVX_USBTMC_STANDIN configures it (standin_config.h), read
// again at every open: an open under a value that differs from the
// previous open's plugs in a fresh device, so that each test gets its own.
// The device and the driver's state for its file are in standin_device.h.
// These entry points are all the library exports (exports.map).
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "standin_config.h"
#include "standin_device.h"

namespace {

using usbtmc_standin::Config;
using usbtmc_standin::Device;
using usbtmc_standin::real;

std::atomic<Device*> theDevice{nullptr};
auto& configuring = *new std::mutex;

// The configuration as QVX_USBTMC_STANDIN gives it now, parsed once per
// value; nullptr without one.
const Config* config() {
  // Never destroyed: calls come until the process has ended.
  static auto* lastText = new std::string;
  static auto* last = new std::unique_ptr<Config>;
  const char* value = std::getenv("QVX_USBTMC_STANDIN");
  if (value == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(configuring);
  if (!*last || *lastText != value) {
    *last = std::make_unique<Config>(usbtmc_standin::readConfig(value));
    *lastText = value;
  }
  return last->get();
}

// The device behind fd, once a program has opened its node: a program that
// never does runs as without the stand-in.
Device* opened(int fd) {
  Device* d = theDevice.load();
  return d != nullptr && fd >= 0 && d->fd() == fd ? d : nullptr;
}

bool isNode(const char* path) {
  const Config* now = path != nullptr ? config() : nullptr;
  return now != nullptr && now->node == path;
}

// The device it replaces is left as it is: its thread may wait on its bus.
int openNode() {
  const Config now = *config();
  Device* d = theDevice.load();
  if (d == nullptr || d->config().text != now.text) {
    static auto* everyDevice = new std::vector<std::unique_ptr<Device>>;
    d = everyDevice->emplace_back(std::make_unique<Device>(now)).get();
    theDevice = d;
  }
  if (d->gone()) {
    errno = ENOENT;
    return -1;
  }
  if (d->config().denied) {
    errno = EACCES;
    return -1;
  }
  return d->openFile();
}

int msUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

// A ppoll time-out as poll's, rounded up; -1 for none.
int millisOf(const timespec* timeout) {
  if (timeout == nullptr) return -1;
  const long long ms = static_cast<long long>(timeout->tv_sec) * 1000 + (timeout->tv_nsec + 999999) / 1000000;
  return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

// One poll: the node's own state beside the real descriptors; the node's
// event descriptor stands in its place and wakes the wait on every change.
int pollWithNode(pollfd* fds, nfds_t n, int timeoutMs, Device& d) {
  auto realPoll = real<int (*)(pollfd*, nfds_t, int)>("poll");
  const int node = d.fd();
  std::vector<pollfd> copy(fds, fds + n);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const short mask = d.pollMask();
    bool nodeReady = false;
    for (nfds_t i = 0; i < n; ++i) {
      copy[i] = {fds[i].fd, fds[i].fd == node ? short(POLLIN) : fds[i].events, 0};
      if (fds[i].fd == node && (mask & (fds[i].events | POLLHUP | POLLERR))) nodeReady = true;
    }
    const int wait = nodeReady ? 0 : timeoutMs < 0 ? -1 : msUntil(deadline);
    const int result = realPoll(copy.data(), n, wait);
    if (result < 0) return result;
    int ready = 0;
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].fd == node) {
        eventfd_t drained;
        if (copy[i].revents & POLLIN) eventfd_read(node, &drained);
        fds[i].revents = static_cast<short>(mask & (fds[i].events | POLLHUP | POLLERR));
      } else {
        fds[i].revents = copy[i].revents;
      }
      if (fds[i].revents != 0) ++ready;
    }
    if (ready > 0 || (timeoutMs >= 0 && msUntil(deadline) == 0)) return ready;
  }
}

int openOrPassOn(const char* name, const char* path, int flags, va_list rest) {
  if (isNode(path)) return openNode();
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(rest, mode_t) : 0;
  return real<int (*)(const char*, int, ...)>(name)(path, flags, mode);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const int fd = openOrPassOn("open", path, flags, rest);
  va_end(rest);
  return fd;
}

__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const int fd = openOrPassOn("open64", path, flags, rest);
  va_end(rest);
  return fd;
}

__attribute__((visibility("default"))) int close(int fd) {
  if (Device* d = opened(fd)) {
    d->closeFile();
    return 0;
  }
  return real<int (*)(int)>("close")(fd);
}

__attribute__((visibility("default"))) ssize_t read(int fd, void* buffer, size_t count) {
  if (Device* d = opened(fd)) return d->plainRead(static_cast<char*>(buffer), count);
  return real<ssize_t (*)(int, void*, size_t)>("read")(fd, buffer, count);
}

__attribute__((visibility("default"))) ssize_t write(int fd, const void* bytes, size_t count) {
  if (Device* d = opened(fd)) return d->plainWrite(static_cast<const char*>(bytes), count);
  return real<ssize_t (*)(int, const void*, size_t)>("write")(fd, bytes, count);
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
  va_list rest;
  va_start(rest, request);
  void* argument = va_arg(rest, void*);
  va_end(rest);
  if (Device* d = opened(fd)) return d->ioctlCall(request, argument);
  return real<int (*)(int, unsigned long, ...)>("ioctl")(fd, request, argument);
}

__attribute__((visibility("default"))) int poll(pollfd* fds, nfds_t n, int timeoutMs) {
  for (nfds_t i = 0; i < n; ++i)
    if (Device* d = opened(fds[i].fd)) return pollWithNode(fds, n, timeoutMs, *d);
  return real<int (*)(pollfd*, nfds_t, int)>("poll")(fds, n, timeoutMs);
}

// The signal mask is not modelled: the callers here pass none.
__attribute__((visibility("default"))) int ppoll(pollfd* fds, nfds_t n, const timespec* timeout,
                                                 const sigset_t* mask) {
  for (nfds_t i = 0; i < n; ++i)
    if (Device* d = opened(fds[i].fd)) return pollWithNode(fds, n, millisOf(timeout), *d);
  return real<int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*)>("ppoll")(fds, n, timeout,
                                                                                    mask);
}

}  // extern "C"
