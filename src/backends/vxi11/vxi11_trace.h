// The VXI-11 client's lines of the wire trace: one for each RPC call, once
// its reply is in or it failed, in the protocol's own terms. A line names
// the procedure and its arguments, then "->" and the reply's fields, or the
// failure in words:
//
//   device_write lid 1 io_timeout 2000 lock_timeout 0 flags 0x08 (END)
//     data "*IDN?\n" (6 bytes) -> error 0 size 6
//   device_read lid 1 requestSize 2000 io_timeout 2000 lock_timeout 0
//     flags 0x00 termChar 0x00 -> timed out after 2.1 s
//
// Callers build nothing unless wireTracing(); these only format and write.
#pragma once

#include <cstdint>
#include <string>

#include <rpc/rpc.h>
#include <rpc/pmap_prot.h>

#include "backends/vxi11/rpc_channel.h"

// "device_read", ...; "call" for a procedure not known.
const char* vxi11ProcedureName(uint32_t procedure);
// A call of the core or abort channel: args and result are those that
// Vxi11Client passes for procedure (the reply of device_read a
// Vxi11ReadReply); the result is read only when the call succeeded.
void traceVxi11Call(uint32_t procedure, const void* args, const void* result,
                    const Outcome& outcome);
// The reply of an earlier call that was left in flight (aborted, or given
// up on), read and dropped: its error, and for device_read, device_write
// and device_docmd how many bytes it carried or took.
struct Vxi11LateReply {
  uint32_t procedure;
  long error = 0;
  long reason = 0;     // device_read
  u_int count = 0;     // device_read's and device_docmd's data, device_write's size
};
// Decodes the start of the reply of late->procedure (its data is left).
bool_t decodeVxi11LateReply(XDR* xdrs, Vxi11LateReply* late);
void traceVxi11LateReply(const Vxi11LateReply& late, const Outcome& outcome);
// The portmapper's GETPORT.
void tracePortmapperGetPort(const pmap& query, u_long port, const Outcome& outcome);
// A line of the client's own about what it did with the exchanges: read
// ahead refused, unread output dropped, a clear that the link does not do.
void traceVxi11Note(const std::string& what);
