// The VXI-11 channels, each a handler of one connection: the core channel
// (a client's links, on a simulated bus of the client's own) and the abort
// channel, whose device_abort ends the waiting call of a link of any core
// channel with VXI11_ABORT.
//
// Both take ONC RPC records in any pieces, bounded in size (a record past
// the bound closes the connection), and answer each call in order: a call
// of another program, version or procedure, or whose arguments do not
// decode within their bounds, gets the RPC error reply; a record that is
// not an RPC call closes the connection. A core connection that closes
// ends its waiting call and takes its links and its lock with it.
//
// A call with the waitlock flag waits up to its lock_timeout for a lock
// that another link holds, as create_link with lockDevice does; device_abort
// ends that wait too, except for create_link, which has no link to name yet.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "backends/sim/simulated_bus.h"
#include "server/call_wait.h"
#include "server/connection.h"
#include "server/instrument_lock.h"

// Which core channel has each link, for the abort channel.
class LinkDirectory {
 public:
  void add(long lid, CallWait* wait);
  void remove(long lid);
  // Ends the waits of the call in progress on lid, if any; false when no
  // channel has the link.
  bool interrupt(long lid);

 private:
  std::mutex mutex_;
  std::unordered_map<long, CallWait*> links_;
};

struct Vxi11Setup {
  SimOptions sim;
  uint16_t abortPort = 0;  // announced by create_link
  LinkDirectory* links = nullptr;
  InstrumentLock* lock = nullptr;
};

std::unique_ptr<StreamHandler> vxi11CoreChannel(const Vxi11Setup& setup, int fd);
std::unique_ptr<StreamHandler> vxi11AbortChannel(const Vxi11Setup& setup, int fd);
