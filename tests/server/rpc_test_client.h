// A raw ONC RPC client over one loopback TCP connection, for tests that
// must send what no well-behaved client would: half records, bytes one at
// a time, calls it never reads the replies of. Every wait is bounded.
#pragma once

#include <cstdint>
#include <optional>

#include "backends/vxi11/fake_vxi11_server.h"
#include "runtime/text.h"
#include "server/loopback_client.h"

namespace servertest {

using vxi11test::Xdr;

constexpr uint32_t CORE_PROGRAM = 0x0607AF;
constexpr uint32_t ABORT_PROGRAM = 0x0607B0;
constexpr uint32_t CREATE_LINK = 10;
constexpr uint32_t DEVICE_WRITE = 11;
constexpr uint32_t DEVICE_READ = 12;
constexpr uint32_t DEVICE_LOCK = 18;
constexpr uint32_t DEVICE_UNLOCK = 19;
constexpr uint32_t DESTROY_LINK = 23;
constexpr uint32_t DEVICE_ABORT = 1;
constexpr uint32_t FLAG_WAITLOCK = 0x01;
constexpr uint32_t FLAG_END = 0x08;
constexpr uint32_t FOR_EVER = 0xFFFFFFFF;

// A call's record: record mark, header (AUTH_NONE), arguments.
Text callRecord(uint32_t xid, uint32_t program, uint32_t version, uint32_t procedure,
                TextView arguments);

struct Reply {
  uint32_t acceptStat = 0;  // SUCCESS 0, PROG_UNAVAIL 1, ... ; 0xFF: denied
  Text result;              // after the reply header
  // The n-th 32-bit word of the result.
  uint32_t word(size_t n) const;
};

class RpcTestClient : public LoopbackClient {
 public:
  using LoopbackClient::LoopbackClient;

  bool sendCall(uint32_t program, uint32_t procedure, TextView arguments, uint32_t version = 1);
  // The next reply record, within the bound; nullopt when none came or the
  // connection closed.
  std::optional<Reply> reply(double boundSeconds);

  // Calls of the core channel, each awaited within the bound.
  std::optional<Reply> call(uint32_t program, uint32_t procedure, TextView arguments,
                            double boundSeconds);
  // create_link's error, lid and abort port.
  std::optional<Reply> createLink(TextView device, double boundSeconds);

 private:
  uint32_t nextXid_ = 1;
};

Text createLinkArguments(TextView device);
Text writeArguments(uint32_t lid, TextView data, uint32_t ioTimeout = 1000,
                    uint32_t flags = FLAG_END, uint32_t lockTimeout = 0);
Text readArguments(uint32_t lid, uint32_t size, uint32_t ioTimeout);

}  // namespace servertest
