// Looking a host's name up, as a wait like any other: a resolver that does
// not answer (a name server that is down or far away) must neither outlast
// the time-out nor hold off a break.
#pragma once

#include <netdb.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

struct AddressListFree {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddressListFree>;

// The addresses of host for service, as getaddrinfo gives them with hints;
// nullptr and the reason in problem when there are none, or when deadline
// (none: no limit) passes first ("no answer within the time-out"). A noted
// signal ends the run from here (endIfSignalled()) within a fraction of a
// second, whatever the resolver is doing.
AddressList lookUpHost(const std::string& host, const std::string& service, const addrinfo& hints,
                       std::optional<std::chrono::steady_clock::time_point> deadline,
                       std::string& problem);
