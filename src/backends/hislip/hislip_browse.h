// HiSLIP instruments announced by mDNS (_hislip._tcp), browsed and resolved
// to IPv4 addresses through avahi when its daemon runs.
//
// avahi's client library makes blocking D-Bus calls of its own (creating the
// client and a browser wait for the daemon's answer, with D-Bus's long
// default time-out, and go on through signals), which no wait of ours can
// bound. So the browse runs on a thread of its own, its remaining waits
// bounded by its end, and the listing waits for it with the run's one wait,
// as a host name's look-up does; a browse given up on is left to finish
// alone. Whatever it resolved by then counts.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "backends/instrument_search.h"
#include "runtime/deadline.h"

class HislipBrowse {
 public:
  struct State;

  // Starts browsing now, with avahi's client library at libraryPath, until
  // browseEnd or until avahi has told all it knows and every service found
  // is resolved.
  HislipBrowse(const std::string& libraryPath, Deadline browseEnd);

  // The services resolved when the browse ends or the deadline passes,
  // whichever comes first; a noted signal ends the wait.
  std::vector<HostPort> services(Deadline deadline);
  // Where it looked, in words, and what kept it from looking.
  std::string where() const;

 private:
  std::shared_ptr<State> state_;
};
