#include "backends/vxi11/vxi11_trace.h"

#include <netinet/in.h>


#include "backends/vxi11/vxi11_codes.h"
#include "backends/vxi11/vxi11_read_reply.h"
#include "runtime/wire_trace.h"
#include "vxi11_protocol.h"

namespace {

constexpr TextView LAYER = "vxi11";

struct Bit {
  long mask;
  const char* name;
};

constexpr Bit FLAG_BITS[] = {
    {VXI11_FLAG_WAITLOCK, "WAITLOCK"}, {VXI11_FLAG_END, "END"}, {VXI11_FLAG_TERMCHRSET, "TERMCHRSET"}};
constexpr Bit REASON_BITS[] = {
    {VXI11_REASON_REQCNT, "REQCNT"}, {VXI11_REASON_CHR, "CHR"}, {VXI11_REASON_END, "END"}};

struct Named {
  long number;
  const char* name;
};

constexpr Named DOCMD_NAMES[] = {
    {VXI11_CMD_SEND_COMMAND, "send command"}, {VXI11_CMD_BUS_STATUS, "bus status"},
    {VXI11_CMD_ATN_CONTROL, "ATN control"},   {VXI11_CMD_REN_CONTROL, "REN control"},
    {VXI11_CMD_PASS_CONTROL, "pass control"}, {VXI11_CMD_BUS_ADDRESS, "bus address"},
    {VXI11_CMD_IFC_CONTROL, "IFC control"},
};

// "0x" and at least digits hexadecimal digits; a line has several, one per
// 2000-byte read, so no formatting call.
std::string hex(unsigned long value, int digits) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  std::string text;
  for (; digits > 0 || value != 0; --digits, value >>= 4) text.insert(text.begin(), DIGITS[value & 0xF]);
  return "0x" + text;
}

// " name value"
void field(std::string& out, const char* name, const std::string& value) {
  out.append(" ").append(name).append(" ").append(value);
}
void field(std::string& out, const char* name, long long value) {
  field(out, name, std::to_string(value));
}

// "0x88 (END TERMCHRSET)"; the names only of the bits that are set.
template <size_t N>
std::string bits(long value, const Bit (&table)[N]) {
  std::string names;
  for (const Bit& bit : table)
    if (value & bit.mask) names += (names.empty() ? "" : " ") + std::string(bit.name);
  return hex(static_cast<unsigned long>(value), 2) + (names.empty() ? "" : " (" + names + ")");
}

void errorField(std::string& out, long error) {
  field(out, "error", error);
  if (error != VXI11_OK) out.append(" (").append(vxi11ErrorText(error)).append(")");
}

void timeouts(std::string& out, unsigned long ioTimeout, unsigned long lockTimeout) {
  field(out, "io_timeout", static_cast<long long>(ioTimeout));
  field(out, "lock_timeout", static_cast<long long>(lockTimeout));
}

std::string createLinkCall(const void* a) {
  const auto& p = *static_cast<const Create_LinkParms*>(a);
  std::string out;
  field(out, "clientId", p.clientId);
  field(out, "lockDevice", p.lockDevice);
  field(out, "lock_timeout", static_cast<long long>(p.lock_timeout));
  field(out, "device", traceBytes(p.device ? TextView(p.device) : TextView()));
  return out;
}

std::string createLinkReply(const void* r) {
  const auto& p = *static_cast<const Create_LinkResp*>(r);
  std::string out;
  errorField(out, p.error);
  field(out, "lid", p.lid);
  field(out, "abortPort", p.abortPort);
  field(out, "maxRecvSize", static_cast<long long>(p.maxRecvSize));
  return out;
}

std::string writeCall(const void* a) {
  const auto& p = *static_cast<const Device_WriteParms*>(a);
  std::string out;
  field(out, "lid", p.lid);
  timeouts(out, p.io_timeout, p.lock_timeout);
  field(out, "flags", bits(p.flags, FLAG_BITS));
  field(out, "data", traceBytes(TextView(p.data.data_val, p.data.data_len)));
  return out;
}

std::string writeReply(const void* r) {
  const auto& p = *static_cast<const Device_WriteResp*>(r);
  std::string out;
  errorField(out, p.error);
  field(out, "size", static_cast<long long>(p.size));
  return out;
}

std::string readCall(const void* a) {
  const auto& p = *static_cast<const Device_ReadParms*>(a);
  std::string out;
  field(out, "lid", p.lid);
  field(out, "requestSize", static_cast<long long>(p.requestSize));
  timeouts(out, p.io_timeout, p.lock_timeout);
  field(out, "flags", bits(p.flags, FLAG_BITS));
  field(out, "termChar", hex(static_cast<unsigned char>(p.termChar), 2));
  return out;
}

std::string readReply(const void* r) {
  const auto& p = *static_cast<const Vxi11ReadReply*>(r);
  std::string out;
  errorField(out, p.error);
  field(out, "reason", bits(p.reason, REASON_BITS));
  // Data longer than the request was not kept: only its length is known.
  field(out, "data", p.length <= p.capacity ? traceBytes(TextView(p.buffer, p.length))
                                            : std::to_string(p.length) + " bytes, not taken");
  return out;
}

std::string genericCall(const void* a) {
  const auto& p = *static_cast<const Device_GenericParms*>(a);
  std::string out;
  field(out, "lid", p.lid);
  field(out, "flags", bits(p.flags, FLAG_BITS));
  timeouts(out, p.io_timeout, p.lock_timeout);
  return out;
}

std::string docmdCall(const void* a) {
  const auto& p = *static_cast<const Device_DocmdParms*>(a);
  std::string out;
  field(out, "lid", p.lid);
  field(out, "flags", bits(p.flags, FLAG_BITS));
  timeouts(out, p.io_timeout, p.lock_timeout);
  std::string cmd = hex(static_cast<unsigned long>(p.cmd), 6);
  for (const Named& row : DOCMD_NAMES)
    if (row.number == p.cmd) cmd += " (" + std::string(row.name) + ")";
  field(out, "cmd", cmd);
  field(out, "network_order", p.network_order);
  field(out, "datasize", p.datasize);
  field(out, "data_in", traceBytes(TextView(p.data_in.data_in_val, p.data_in.data_in_len)));
  return out;
}

std::string docmdReply(const void* r) {
  const auto& p = *static_cast<const Device_DocmdResp*>(r);
  std::string out;
  errorField(out, p.error);
  field(out, "data_out", traceBytes(TextView(p.data_out.data_out_val, p.data_out.data_out_len)));
  return out;
}

std::string linkCall(const void* a) {
  std::string out;
  field(out, "lid", *static_cast<const Device_Link*>(a));
  return out;
}

std::string errorReply(const void* r) {
  std::string out;
  errorField(out, static_cast<const Device_Error*>(r)->error);
  return out;
}

struct Procedure {
  uint32_t number;
  const char* name;
  std::string (*call)(const void* args);
  std::string (*reply)(const void* result);
};

// device_abort is of the abort channel; its number is none of the core's.
constexpr Procedure PROCEDURES[] = {
    {create_link, "create_link", createLinkCall, createLinkReply},
    {device_write, "device_write", writeCall, writeReply},
    {device_read, "device_read", readCall, readReply},
    {device_clear, "device_clear", genericCall, errorReply},
    {device_docmd, "device_docmd", docmdCall, docmdReply},
    {destroy_link, "destroy_link", linkCall, errorReply},
    {device_abort, "device_abort", linkCall, errorReply},
};

const Procedure* procedureOf(uint32_t number) {
  for (const Procedure& row : PROCEDURES)
    if (row.number == number) return &row;
  return nullptr;
}

void writeLine(std::string what, const Outcome& outcome, const std::string& reply) {
  what += " ->";
  what += outcome.ok() ? reply : " " + outcome.words;
  wireTrace(LAYER, what);
}

}  // namespace

const char* vxi11ProcedureName(uint32_t procedure) {
  const Procedure* row = procedureOf(procedure);
  return row != nullptr ? row->name : "call";
}

void traceVxi11Call(uint32_t procedure, const void* args, const void* result,
                    const Outcome& outcome) {
  const Procedure* row = procedureOf(procedure);
  if (row == nullptr) return;
  writeLine(row->name + row->call(args), outcome, outcome.ok() ? row->reply(result) : "");
}

bool_t decodeVxi11LateReply(XDR* xdrs, Vxi11LateReply* late) {
  if (!xdr_long(xdrs, &late->error)) return FALSE;
  switch (late->procedure) {
    case device_read:
      return xdr_long(xdrs, &late->reason) && xdr_u_int(xdrs, &late->count);
    case device_write:
    case device_docmd:
      return xdr_u_int(xdrs, &late->count);
    default:
      return TRUE;
  }
}

void traceVxi11LateReply(const Vxi11LateReply& late, const Outcome& outcome) {
  std::string reply;
  errorField(reply, late.error);
  if (late.procedure == device_read) {
    field(reply, "reason", bits(late.reason, REASON_BITS));
    field(reply, "data", std::to_string(late.count) + (late.count == 1 ? " byte" : " bytes"));
  } else if (late.procedure == device_write) {
    field(reply, "size", static_cast<long long>(late.count));
  } else if (late.procedure == device_docmd) {
    field(reply, "data_out", std::to_string(late.count) + (late.count == 1 ? " byte" : " bytes"));
  }
  writeLine(std::string(vxi11ProcedureName(late.procedure)) + " reply of the call left in flight", outcome,
            reply + ", dropped");
}

void tracePortmapperGetPort(const pmap& query, u_long port, const Outcome& outcome) {
  std::string what = "portmapper GETPORT";
  field(what, "prog", hex(query.pm_prog, 6));
  field(what, "vers", static_cast<long long>(query.pm_vers));
  field(what, "prot", query.pm_prot == IPPROTO_TCP ? "tcp" : std::to_string(query.pm_prot));
  std::string reply;
  field(reply, "port", static_cast<long long>(port));
  if (outcome.ok() && port == 0) reply += " (not registered)";
  writeLine(what, outcome, reply);
}

void traceVxi11Note(const std::string& what) { wireTrace(LAYER, what); }
