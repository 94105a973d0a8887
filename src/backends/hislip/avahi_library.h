// The part of avahi's client library (libavahi-client.so.3, with
// libavahi-common.so.3 that it brings) that the listing uses to browse for
// services, declared here from avahi's API documentation and loaded at run
// time, so that cpy-qvx builds and runs where avahi is not installed.
//
// The client speaks to avahi-daemon over the system's D-Bus; creating the
// client fails at once (AVAHI_ERR_NO_DAEMON and the like) when the daemon
// does not run, as the client is made without AVAHI_CLIENT_NO_FAIL. Events
// come through callbacks from avahi_simple_poll_iterate.
#pragma once

#include "runtime/loaded_library.h"

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct AvahiPoll;
struct AvahiSimplePoll;
struct AvahiClient;
struct AvahiServiceBrowser;
struct AvahiServiceResolver;
struct AvahiStringList;
struct AvahiAddress;

using AvahiIfIndex = int;
using AvahiProtocol = int;
using AvahiClientState = int;
using AvahiBrowserEvent = int;
using AvahiResolverEvent = int;
using AvahiLookupFlags = int;
using AvahiLookupResultFlags = int;
using AvahiClientFlags = int;

constexpr AvahiIfIndex AVAHI_IF_UNSPEC = -1;
constexpr AvahiProtocol AVAHI_PROTO_INET = 0;
constexpr AvahiBrowserEvent AVAHI_BROWSER_NEW = 0;
constexpr AvahiBrowserEvent AVAHI_BROWSER_ALL_FOR_NOW = 3;
constexpr AvahiBrowserEvent AVAHI_BROWSER_FAILURE = 4;
constexpr AvahiResolverEvent AVAHI_RESOLVER_FOUND = 0;
constexpr AvahiClientState AVAHI_CLIENT_FAILURE = 100;
// The longest text avahi_address_snprint writes, its end included.
constexpr size_t AVAHI_ADDRESS_STR_MAX = 40;

using AvahiPollFunc = int (*)(pollfd* fds, unsigned nfds, int timeoutMillis, void* userdata);
using AvahiClientCallback = void (*)(AvahiClient* client, AvahiClientState state, void* userdata);
using AvahiServiceBrowserCallback = void (*)(AvahiServiceBrowser* browser, AvahiIfIndex interface,
                                             AvahiProtocol protocol, AvahiBrowserEvent event,
                                             const char* name, const char* type,
                                             const char* domain, AvahiLookupResultFlags flags,
                                             void* userdata);
using AvahiServiceResolverCallback =
    void (*)(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol protocol,
             AvahiResolverEvent event, const char* name, const char* type, const char* domain,
             const char* hostName, const AvahiAddress* address, uint16_t port,
             AvahiStringList* txt, AvahiLookupResultFlags flags, void* userdata);

struct AvahiLibrary {
  AvahiSimplePoll* (*avahi_simple_poll_new)() = nullptr;
  const AvahiPoll* (*avahi_simple_poll_get)(AvahiSimplePoll* poll) = nullptr;
  void (*avahi_simple_poll_free)(AvahiSimplePoll* poll) = nullptr;
  // sleepMillis -1: until an event; returns nonzero once the poll is quit
  // or failed.
  int (*avahi_simple_poll_iterate)(AvahiSimplePoll* poll, int sleepMillis) = nullptr;
  void (*avahi_simple_poll_set_func)(AvahiSimplePoll* poll, AvahiPollFunc func,
                                     void* userdata) = nullptr;
  AvahiClient* (*avahi_client_new)(const AvahiPoll* poll, AvahiClientFlags flags,
                                   AvahiClientCallback callback, void* userdata,
                                   int* error) = nullptr;
  void (*avahi_client_free)(AvahiClient* client) = nullptr;
  const char* (*avahi_strerror)(int error) = nullptr;
  AvahiServiceBrowser* (*avahi_service_browser_new)(
      AvahiClient* client, AvahiIfIndex interface, AvahiProtocol protocol, const char* type,
      const char* domain, AvahiLookupFlags flags, AvahiServiceBrowserCallback callback,
      void* userdata) = nullptr;
  AvahiServiceResolver* (*avahi_service_resolver_new)(
      AvahiClient* client, AvahiIfIndex interface, AvahiProtocol protocol, const char* name,
      const char* type, const char* domain, AvahiProtocol addressProtocol,
      AvahiLookupFlags flags, AvahiServiceResolverCallback callback, void* userdata) = nullptr;
  int (*avahi_service_resolver_free)(AvahiServiceResolver* resolver) = nullptr;
  char* (*avahi_address_snprint)(char* text, size_t length, const AvahiAddress* address) = nullptr;

  LoadedLibrary loaded;
};

constexpr const char* AVAHI_LIBRARY_NAME = "libavahi-client.so.3";

// nullptr when it cannot be loaded or lacks a function; problem says which.
std::unique_ptr<AvahiLibrary> loadAvahiLibrary(const std::string& path, std::string& problem);
