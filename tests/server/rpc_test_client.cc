#include "server/rpc_test_client.h"

namespace servertest {

namespace {

constexpr uint32_t LAST_FRAGMENT = 0x80000000u;
constexpr size_t REPLY_HEADER_WORDS = 6;  // xid, REPLY, accepted, verifier (2), status
constexpr size_t MAX_TEST_REPLY = 4u << 20;

uint32_t wordAt(TextView bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

}  // namespace

Text callRecord(uint32_t xid, uint32_t program, uint32_t version, uint32_t procedure,
                TextView arguments) {
  Xdr body;
  body.word(xid).word(0).word(2).word(program).word(version).word(procedure);
  body.word(0).word(0).word(0).word(0);  // AUTH_NONE credential and verifier
  body.bytes += arguments;
  return Xdr().word(LAST_FRAGMENT | static_cast<uint32_t>(body.bytes.size())).bytes + body.bytes;
}

uint32_t Reply::word(size_t n) const {
  return result.size() >= 4 * (n + 1) ? wordAt(result, 4 * n) : 0xDEADBEEF;
}

bool RpcTestClient::sendCall(uint32_t program, uint32_t procedure, TextView arguments,
                             uint32_t version) {
  return send(callRecord(nextXid_++, program, version, procedure, arguments));
}

std::optional<Reply> RpcTestClient::reply(double boundSeconds) {
  const double deadline = secondsNow() + boundSeconds;
  Text record;
  for (bool last = false; !last;) {
    char mark[4];
    if (!readExactly(mark, 4, deadline)) return std::nullopt;
    const uint32_t header = wordAt(TextView(mark, 4), 0);
    last = (header & LAST_FRAGMENT) != 0;
    const size_t length = header & ~LAST_FRAGMENT;
    if (length > MAX_TEST_REPLY - record.size()) return std::nullopt;
    const size_t at = record.size();
    record.resize(at + length);
    if (!readExactly(record.data() + at, length, deadline)) return std::nullopt;
  }
  if (record.size() < 12) return std::nullopt;
  Reply reply;
  if (wordAt(record, 8) != 0) {  // denied
    reply.acceptStat = 0xFF;
    return reply;
  }
  if (record.size() < REPLY_HEADER_WORDS * 4) return std::nullopt;
  reply.acceptStat = wordAt(record, 20);
  reply.result = record.substr(REPLY_HEADER_WORDS * 4);
  return reply;
}

std::optional<Reply> RpcTestClient::call(uint32_t program, uint32_t procedure,
                                         TextView arguments, double boundSeconds) {
  if (!sendCall(program, procedure, arguments)) return std::nullopt;
  return reply(boundSeconds);
}

std::optional<Reply> RpcTestClient::createLink(TextView device, double boundSeconds) {
  return call(CORE_PROGRAM, CREATE_LINK, createLinkArguments(device), boundSeconds);
}

Text createLinkArguments(TextView device) {
  return Xdr().word(0).word(0).word(0).opaque(device).bytes;
}

Text writeArguments(uint32_t lid, TextView data, uint32_t ioTimeout, uint32_t flags,
                    uint32_t lockTimeout) {
  return Xdr().word(lid).word(ioTimeout).word(lockTimeout).word(flags).opaque(data).bytes;
}

Text readArguments(uint32_t lid, uint32_t size, uint32_t ioTimeout) {
  return Xdr().word(lid).word(size).word(ioTimeout).word(0).word(0).word(0).bytes;
}

}  // namespace servertest
