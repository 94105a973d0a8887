#include "backends/vxi11/rpc_codec.h"

bool encodeRpcCall(char* buffer, size_t room, uint32_t xid, RpcProgram program,
                   uint32_t procedure, xdrproc_t encodeArgs, void* args, uint32_t& length) {
  XDR xdrs;
  ::xdrmem_create(&xdrs, buffer, static_cast<u_int>(room), XDR_ENCODE);
  rpc_msg call{};
  call.rm_xid = xid;
  call.rm_direction = CALL;
  call.rm_call.cb_rpcvers = RPC_MSG_VERSION;
  call.rm_call.cb_prog = program.number;
  call.rm_call.cb_vers = program.version;
  call.rm_call.cb_proc = procedure;
  call.rm_call.cb_cred = _null_auth;
  call.rm_call.cb_verf = _null_auth;
  const bool encoded = ::xdr_callmsg(&xdrs, &call) && encodeArgs(&xdrs, args);
  length = xdr_getpos(&xdrs);
  xdr_destroy(&xdrs);
  return encoded;
}

bool decodeRpcReply(const char* record, size_t length, uint32_t xid, xdrproc_t decodeResult,
                    void* result, const char** why) {
  XDR xdrs;
  ::xdrmem_create(&xdrs, const_cast<char*>(record), static_cast<u_int>(length), XDR_DECODE);
  char verifier[MAX_AUTH_BYTES];
  rpc_msg reply{};
  reply.acpted_rply.ar_verf.oa_base = verifier;
  reply.acpted_rply.ar_results.where = static_cast<caddr_t>(result);
  reply.acpted_rply.ar_results.proc = decodeResult;
  const bool decoded = ::xdr_replymsg(&xdrs, &reply);
  xdr_destroy(&xdrs);
  const char* refusal = nullptr;
  if (!decoded)
    refusal = "a reply that cannot be decoded";
  else if (reply.rm_xid != xid)
    refusal = "a reply to another call";
  else if (reply.rm_reply.rp_stat != MSG_ACCEPTED || reply.acpted_rply.ar_stat != SUCCESS)
    refusal = "the call was not accepted";
  if (why != nullptr) *why = refusal;
  return refusal == nullptr;
}
