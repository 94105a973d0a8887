#include "backends/vxi11/vxi11_read_reply.h"

#include <climits>
#include <cstdint>

bool_t decodeVxi11ReadReply(XDR* xdrs, Vxi11ReadReply* into) {
  if (!xdr_Device_ErrorCode(xdrs, &into->error) || !xdr_long(xdrs, &into->reason) ||
      !xdr_u_int(xdrs, &into->length))
    return FALSE;
  if (into->length <= into->capacity) return xdr_opaque(xdrs, into->buffer, into->length);
  const uint64_t end = uint64_t{xdr_getpos(xdrs)} + (uint64_t{into->length} + 3) / 4 * 4;
  return end <= UINT_MAX && xdr_setpos(xdrs, static_cast<u_int>(end));
}
