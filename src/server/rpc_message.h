// ONC RPC (version 2) messages of the server side: a call's header read
// from a record, and the replies to it, each as one record ready to send.
// Credentials and verifiers are taken and not checked (every call is
// served as AUTH_NONE); replies carry an AUTH_NONE verifier.
#pragma once

#include <rpc/rpc.h>

#include <cstdint>
#include <optional>

#include "runtime/text.h"

struct RpcCall {
  uint32_t xid = 0;
  uint32_t program = 0;
  uint32_t version = 0;
  uint32_t procedure = 0;
  TextView arguments;  // the rest of the record, within it
};

enum class CallDecoding { CALL, NOT_A_CALL, WRONG_RPC_VERSION };

// The call in record; NOT_A_CALL for a record too short or not a call
// (nothing can be answered), WRONG_RPC_VERSION when its xid is known but
// it speaks another RPC version.
CallDecoding decodeCall(TextView record, RpcCall& call);

// Accepted, its result encoded by routine; nullopt when it cannot be encoded.
std::optional<Text> successReply(uint32_t xid, xdrproc_t routine, void* result);
// Accepted with no result: SUCCESS of a void procedure, PROG_UNAVAIL,
// PROC_UNAVAIL, GARBAGE_ARGS, SYSTEM_ERR; PROG_MISMATCH with the one
// version served.
Text acceptedReply(uint32_t xid, accept_stat status, uint32_t version = 1);
// Denied: RPC_MISMATCH, version 2 alone.
Text rpcMismatchReply(uint32_t xid);

// Decodes a call's arguments with routine into args, which start zeroed;
// false for arguments that do not decode within their bounds.
bool decodeArguments(TextView arguments, xdrproc_t routine, void* args);
