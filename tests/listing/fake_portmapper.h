// The UDP side of a portmapper as the listing's tests need it: a socket
// bound to ADDRESS:111 (a broadcast address takes only what is broadcast
// there) that answers the first GETPORT call for the VXI-11 core channel
// with a given port, from another address when the test says so. It can
// also flood: senders of their own, each with a socket on the answering
// address, resend that one answer (same xid, same host) to the caller as
// fast as the network takes it, for a while or until it is destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/server_thread.h"

namespace listingtest {

struct PortmapperSetup {
  std::string listenOn = "127.0.0.1";
  std::string answerFrom = "127.0.0.1";
  uint16_t answerPort = 0;   // the core channel's port in the answer
  int senders = 0;           // a flood: senders that resend the answer
  double floodSeconds = 0;   // how long they keep at it
};

class FakePortmapper {
 public:
  explicit FakePortmapper(const PortmapperSetup& setup);
  ~FakePortmapper();
  FakePortmapper(const FakePortmapper&) = delete;
  FakePortmapper& operator=(const FakePortmapper&) = delete;

  // Empty once it serves, else why it does not.
  const std::string& problem() const { return problem_; }
  // The GETPORT calls for the core channel that came.
  int calls() const { return calls_; }
  // The answers the senders have resent so far, and whether they still do.
  uint64_t resent() const { return resent_; }
  bool flooding() const { return active_ > 0; }

 private:
  void serve();
  void answer(const char* call, size_t length, const void* to, unsigned toLength);
  void flood(std::vector<char> reply, std::vector<char> to, unsigned toLength);

  PortmapperSetup setup_;
  std::string problem_;
  int listener_ = -1;
  int answerer_ = -1;
  std::atomic<int> calls_ = 0;
  std::atomic<uint64_t> resent_ = 0;
  std::atomic<int> active_ = 0;  // senders still sending
  std::atomic<bool> stopping_ = false;
  std::vector<std::thread> senders_;
  ServerThread thread_;
};

}  // namespace listingtest
