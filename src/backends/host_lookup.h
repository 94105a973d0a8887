// A host name looked up under the run's wait rules. The resolver may wait on
// a name server that never answers for as long as resolv.conf allows, and it
// carries on through signals, so the lookup runs on a thread of its own while
// the caller waits for it together with breakWakeFd().
#pragma once

#include <netdb.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "backends/tcp_connect.h"

using AddressList = std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)>;

// The addresses of host for service, as getaddrinfo gives them with hints;
// an empty list and the reason in words when there are none, or when no
// answer came before the deadline or a signal was noted (signalled then
// says so). A lookup given up on is left to finish alone.
AddressList lookUpHost(const std::string& host, const std::string& service, const addrinfo& hints,
                       Deadline deadline, std::string& failure, bool& signalled);
