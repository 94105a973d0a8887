#include "server/server_rpc.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include "backends/vxi11/rpc_channel.h"
#include "backends/vxi11/vxi11_codes.h"
#include "vxi11_protocol.h"

namespace {

ServerRpcSetup setup;
bool interruptChannel = false;
// Where device_read puts its data: kept from call to call, since requests
// are served one at a time and each reply is sent before the next request
// is read.
std::vector<char> readData;

Vxi11Service& service() { return *setup.service; }

// The service, with the request's own bound on its bus waits.
Vxi11Service& serviceWithin(unsigned long ioTimeoutMillis) {
  setup.service->setIoTimeout(ioTimeoutMillis);
  return *setup.service;
}

// The connection a request came on, which owns the links it creates.
int ownerOf(const svc_req* request) { return request->rq_xprt->xp_fd; }

}  // namespace

void setUpServerRpc(const ServerRpcSetup& given) { setup = given; }

// The procedures that the generated dispatch calls. Each fills its result,
// which the dispatch sends and then releases through the freeresult hook;
// the dispatch hands it over uninitialised.
bool_t create_link_1_svc(Create_LinkParms* args, Create_LinkResp* result, svc_req* request) {
  *result = {};
  result->error = service().createLink(args->device ? args->device : "", ownerOf(request),
                                       result->lid);
  result->abortPort = setup.abortPort;
  result->maxRecvSize = VXI11_MAX_DATA;
  return TRUE;
}

bool_t destroy_link_1_svc(Device_Link* lid, Device_Error* result, svc_req*) {
  *result = {};
  result->error = service().destroyLink(*lid);
  return TRUE;
}

bool_t device_write_1_svc(Device_WriteParms* args, Device_WriteResp* result, svc_req*) {
  *result = {};
  size_t written = 0;
  const TextView data(args->data.data_val, args->data.data_len);
  result->error = serviceWithin(args->io_timeout)
                      .write(args->lid, data, (args->flags & VXI11_FLAG_END) != 0, written);
  result->size = written;
  return TRUE;
}

bool_t device_read_1_svc(Device_ReadParms* args, Device_ReadResp* result, svc_req*) {
  *result = {};
  const size_t size = std::min<size_t>(args->requestSize, VXI11_MAX_DATA);
  if (readData.size() < std::max<size_t>(size, 1)) {
    try {
      readData.resize(std::max<size_t>(size, 1));
    } catch (const std::bad_alloc&) {
      result->error = VXI11_OUT_OF_RESOURCES;
      return TRUE;
    }
  }
  // Handed back by device_core_1_freeresult before the rest is released.
  result->data.data_val = readData.data();
  const int termChar =
      (args->flags & VXI11_FLAG_TERMCHRSET) ? static_cast<unsigned char>(args->termChar) : -1;
  size_t stored = 0;
  result->error = serviceWithin(args->io_timeout)
                      .read(args->lid, result->data.data_val, size, termChar, stored,
                            result->reason);
  result->data.data_len = static_cast<u_int>(stored);
  // A request larger than we serve at once has not reached its count.
  if (size < args->requestSize) result->reason &= ~VXI11_REASON_REQCNT;
  return TRUE;
}

bool_t device_readstb_1_svc(Device_GenericParms* args, Device_ReadStbResp* result, svc_req*) {
  *result = {};
  result->error = serviceWithin(args->io_timeout).readStatusByte(args->lid, result->stb);
  return TRUE;
}

bool_t device_trigger_1_svc(Device_GenericParms* args, Device_Error* result, svc_req*) {
  *result = {};
  result->error = serviceWithin(args->io_timeout).trigger(args->lid);
  return TRUE;
}

bool_t device_clear_1_svc(Device_GenericParms* args, Device_Error* result, svc_req*) {
  *result = {};
  result->error = serviceWithin(args->io_timeout).clear(args->lid);
  return TRUE;
}

bool_t device_remote_1_svc(Device_GenericParms* args, Device_Error* result, svc_req*) {
  *result = {};
  result->error = serviceWithin(args->io_timeout).remote(args->lid);
  return TRUE;
}

bool_t device_local_1_svc(Device_GenericParms* args, Device_Error* result, svc_req*) {
  *result = {};
  result->error = serviceWithin(args->io_timeout).local(args->lid);
  return TRUE;
}

bool_t device_lock_1_svc(Device_LockParms* args, Device_Error* result, svc_req*) {
  *result = {};
  result->error = service().lock(args->lid);
  return TRUE;
}

bool_t device_unlock_1_svc(Device_Link* lid, Device_Error* result, svc_req*) {
  *result = {};
  result->error = service().unlock(*lid);
  return TRUE;
}

bool_t device_docmd_1_svc(Device_DocmdParms* args, Device_DocmdResp* result, svc_req*) {
  *result = {};
  Text answer;
  result->error = serviceWithin(args->io_timeout).docmd(
      args->lid, args->cmd, TextView(args->data_in.data_in_val, args->data_in.data_in_len),
      args->network_order != 0, args->datasize, answer);
  if (!answer.empty()) {
    result->data_out.data_out_val = static_cast<char*>(std::malloc(answer.size()));
    if (result->data_out.data_out_val == nullptr) {
      result->error = VXI11_OUT_OF_RESOURCES;
      return TRUE;
    }
    std::copy(answer.begin(), answer.end(), result->data_out.data_out_val);
    result->data_out.data_out_len = static_cast<u_int>(answer.size());
  }
  return TRUE;
}

// The simulated bus never asserts SRQ, so the interrupt channel is accepted
// and never used.
bool_t create_intr_chan_1_svc(Device_RemoteFunc*, Device_Error* result, svc_req*) {
  *result = {};
  result->error = interruptChannel ? VXI11_CHANNEL_EXISTS : VXI11_OK;
  interruptChannel = true;
  return TRUE;
}

bool_t destroy_intr_chan_1_svc(void*, Device_Error* result, svc_req*) {
  *result = {};
  result->error = interruptChannel ? VXI11_OK : VXI11_NO_CHANNEL;
  interruptChannel = false;
  return TRUE;
}

bool_t device_enable_srq_1_svc(Device_EnableSrqParms*, Device_Error* result, svc_req*) {
  *result = {};
  result->error = VXI11_OK;
  return TRUE;
}

// Calls are served one at a time, so no call is ever running for an abort
// to stop.
bool_t device_abort_1_svc(Device_Link*, Device_Error* result, svc_req*) {
  *result = {};
  result->error = VXI11_OK;
  return TRUE;
}

int device_core_1_freeresult(SVCXPRT*, xdrproc_t routine, caddr_t result) {
  if (routine == xdrProc(xdr_Device_ReadResp))
    reinterpret_cast<Device_ReadResp*>(result)->data.data_val = nullptr;  // readData's
  ::xdr_free(routine, result);
  return TRUE;
}

int device_async_1_freeresult(SVCXPRT*, xdrproc_t routine, caddr_t result) {
  ::xdr_free(routine, result);
  return TRUE;
}
