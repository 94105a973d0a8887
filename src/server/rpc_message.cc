#include "server/rpc_message.h"

#include <algorithm>
#include <cstring>

namespace {

// The message types, reply kinds and the bound of a credential are
// libtirpc's (CALL, REPLY, MSG_ACCEPTED, MSG_DENIED, MAX_AUTH_BYTES).
constexpr uint32_t RPC_VERSION = RPC_MSG_VERSION;
constexpr uint32_t LAST_FRAGMENT = 0x80000000u;
constexpr size_t HEADER_WORDS = 6;  // xid, REPLY, ACCEPTED, verifier (2), status

// Big-endian 32-bit words over a record, as XDR lays them.
struct WordReader {
  TextView bytes;
  size_t at = 0;

  bool word(uint32_t& value) {
    if (bytes.size() - at < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at++]);
    return true;
  }
  // An opaque_auth: flavour and up to 400 bytes, padded to a word.
  bool auth() {
    uint32_t flavour = 0;
    uint32_t length = 0;
    if (!word(flavour) || !word(length) || length > MAX_AUTH_BYTES) return false;
    const size_t padded = (length + 3) & ~size_t{3};
    if (bytes.size() - at < padded) return false;
    at += padded;
    return true;
  }
};

void putWord(Text& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// The record mark and the accepted reply's header, for a body of n bytes.
Text acceptedHeader(uint32_t xid, uint32_t status, size_t bodyBytes) {
  Text out;
  putWord(out, LAST_FRAGMENT | static_cast<uint32_t>(HEADER_WORDS * 4 + bodyBytes));
  for (uint32_t word : {xid, uint32_t{REPLY}, uint32_t{MSG_ACCEPTED}, uint32_t{AUTH_NONE}, 0u, status}) putWord(out, word);
  return out;
}

}  // namespace

CallDecoding decodeCall(TextView record, RpcCall& call) {
  WordReader in{record};
  uint32_t type = 0;
  uint32_t rpcVersion = 0;
  if (!in.word(call.xid) || !in.word(type) || type != uint32_t{CALL}) return CallDecoding::NOT_A_CALL;
  if (!in.word(rpcVersion)) return CallDecoding::NOT_A_CALL;
  if (rpcVersion != RPC_VERSION) return CallDecoding::WRONG_RPC_VERSION;
  if (!in.word(call.program) || !in.word(call.version) || !in.word(call.procedure) ||
      !in.auth() || !in.auth())
    return CallDecoding::NOT_A_CALL;
  call.arguments = record.substr(in.at);
  return CallDecoding::CALL;
}

std::optional<Text> successReply(uint32_t xid, xdrproc_t routine, void* result) {
  const size_t bodyBytes = ::xdr_sizeof(routine, result);
  Text out = acceptedHeader(xid, SUCCESS, bodyBytes);
  const size_t headerBytes = out.size();
  out.resize(headerBytes + bodyBytes);
  XDR xdrs;
  ::xdrmem_create(&xdrs, out.data() + headerBytes, static_cast<u_int>(bodyBytes), XDR_ENCODE);
  const bool encoded = routine(&xdrs, result) != 0;
  XDR_DESTROY(&xdrs);
  if (!encoded) return std::nullopt;
  return out;
}

Text acceptedReply(uint32_t xid, accept_stat status, uint32_t version) {
  const bool mismatch = status == PROG_MISMATCH;
  Text out = acceptedHeader(xid, status, mismatch ? 8 : 0);
  if (mismatch) {
    putWord(out, version);
    putWord(out, version);
  }
  return out;
}

Text rpcMismatchReply(uint32_t xid) {
  Text out;
  putWord(out, LAST_FRAGMENT | 24);
  for (uint32_t word : {xid, uint32_t{REPLY}, uint32_t{MSG_DENIED}, uint32_t{RPC_MISMATCH}, RPC_VERSION,
                        RPC_VERSION})
    putWord(out, word);
  return out;
}

bool decodeArguments(TextView arguments, xdrproc_t routine, void* args) {
  XDR xdrs;
  // xdrmem only reads through the pointer when decoding.
  ::xdrmem_create(&xdrs, const_cast<char*>(arguments.data()),
                  static_cast<u_int>(arguments.size()), XDR_DECODE);
  const bool decoded = routine(&xdrs, args) != 0;
  XDR_DESTROY(&xdrs);
  if (!decoded) ::xdr_free(routine, static_cast<char*>(args));
  return decoded;
}
