// The HiSLIP channels of qvx-sim-server, each the handler of one connection
// on the HiSLIP port. A connection's first message says what it is: the
// synchronous channel of a new session (Initialize with the sub-address
// "hislip0") or the asynchronous channel of one that waits for it
// (AsyncInitialize with the session's id). Each session has a simulated bus
// and instrument of its own, in synchronized mode (hislip_session.h).
//
// A response goes out as the instrument gives it, a message of at most the
// client's maximum size at a time; what the instrument sent before a pause
// goes out at once. A bus wait costs no CPU and ends when the synchronous
// connection closes or an AsyncDeviceClear comes, which ends the response,
// or when the client sends more. The asynchronous channel's own bus work (REN) takes
// its turn between two of the response's bus calls, cutting a wait short
// to get it. A message past the maximum message size, a header without its
// prologue, or a first message that opens no channel (another type, an
// unknown sub-address, an id that no session has or whose session has its
// asynchronous channel already) gets FatalError, and the connection closes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "backends/sim/simulated_bus.h"
#include "server/connection.h"

// One session's state, shared by its two channels.
struct HislipShared;

// The sessions that are open, by id, for their asynchronous channels.
class HislipDirectory {
 public:
  // A new session whose synchronous channel is on syncFd; nullptr when
  // every id is taken.
  std::shared_ptr<HislipShared> open(const SimOptions& sim, int syncFd);
  // Session id, now with its asynchronous channel on asyncFd; nullptr when
  // no such session is open or it has that channel already.
  std::shared_ptr<HislipShared> attach(uint16_t id, int asyncFd);
  // The synchronous channel of session id closed: no channel joins it.
  void close(uint16_t id);

 private:
  std::mutex mutex_;
  std::map<uint16_t, std::shared_ptr<HislipShared>> sessions_;  // null while being made
  uint16_t next_ = 1;
};

struct HislipSetup {
  SimOptions sim;
  HislipDirectory* sessions = nullptr;
};

std::unique_ptr<StreamHandler> hislipChannel(const HislipSetup& setup, int fd);
