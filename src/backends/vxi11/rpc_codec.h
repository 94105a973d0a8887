// ONC RPC messages with AUTH_NONE, apart from any transport: a call encoded
// into memory and a reply decoded where it lies. The TCP channel adds its
// record marks; the listing sends the same calls as datagrams.
#pragma once

#include <cstddef>
#include <cstdint>

#include <rpc/rpc.h>

struct RpcProgram {
  uint32_t number;
  uint32_t version;
};

// The call's message in buffer; false when it does not fit in room bytes
// (length then tells how far it got).
bool encodeRpcCall(char* buffer, size_t room, uint32_t xid, RpcProgram program,
                   uint32_t procedure, xdrproc_t encodeArgs, void* args, uint32_t& length);
// Whether record is an accepted, successful reply to xid; result is decoded
// from it, and the caller releases it with xdr_free whatever the outcome.
// When it is not, why (if given) says so in words: "a reply that cannot be
// decoded", "a reply to another call", "the call was not accepted".
bool decodeRpcReply(const char* record, size_t length, uint32_t xid, xdrproc_t decodeResult,
                    void* result, const char** why = nullptr);
