// The reply of device_read as the client takes it: its data decoded
// straight into the caller's buffer, so that nothing is allocated or copied
// twice.
#pragma once

#include <rpc/rpc.h>

#include "vxi11_protocol.h"

struct Vxi11ReadReply {
  char* buffer;
  u_int capacity;
  Device_ErrorCode error = 0;
  long reason = 0;
  u_int length = 0;  // the data's length, also when it did not fit
};

// Data longer than the buffer is skipped (length tells how long it was), as
// long as the reply holds it all.
bool_t decodeVxi11ReadReply(XDR* xdrs, Vxi11ReadReply* into);
