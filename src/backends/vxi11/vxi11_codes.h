// Numbers of the VXI-11 core channel that both ends use: operation flags,
// read reasons, the gateway's device_docmd commands, and the error codes
// with their texts and the adapter error numbers they give.
#pragma once

#include <string>

#include "runtime/text.h"

constexpr long VXI11_FLAG_WAITLOCK = 0x01;
constexpr long VXI11_FLAG_END = 0x08;
constexpr long VXI11_FLAG_TERMCHRSET = 0x80;

// Why a device_read ended, combined by OR; the same bits as the adapter's
// termination bits.
constexpr long VXI11_REASON_REQCNT = 0x01;
constexpr long VXI11_REASON_CHR = 0x02;
constexpr long VXI11_REASON_END = 0x04;

// device_docmd on a gateway's interface link.
constexpr long VXI11_CMD_SEND_COMMAND = 0x020000;  // bytes with ATN asserted
constexpr long VXI11_CMD_BUS_STATUS = 0x020001;    // one 16-bit selector in, one value out
constexpr long VXI11_CMD_ATN_CONTROL = 0x020002;
constexpr long VXI11_CMD_REN_CONTROL = 0x020003;   // one 16-bit flag
constexpr long VXI11_CMD_PASS_CONTROL = 0x020004;
constexpr long VXI11_CMD_BUS_ADDRESS = 0x02000A;
constexpr long VXI11_CMD_IFC_CONTROL = 0x020010;

// Selectors of VXI11_CMD_BUS_STATUS.
constexpr int VXI11_STATUS_REMOTE = 1;
constexpr int VXI11_STATUS_SRQ = 2;
constexpr int VXI11_STATUS_NDAC = 3;
constexpr int VXI11_STATUS_SYSTEM_CONTROLLER = 4;
constexpr int VXI11_STATUS_CONTROLLER_IN_CHARGE = 5;
constexpr int VXI11_STATUS_TALKER = 6;
constexpr int VXI11_STATUS_LISTENER = 7;
constexpr int VXI11_STATUS_BUS_ADDRESS = 8;

enum Vxi11ErrorCode : long {
  VXI11_OK = 0,
  VXI11_SYNTAX_ERROR = 1,
  VXI11_NOT_ACCESSIBLE = 3,
  VXI11_INVALID_LINK = 4,
  VXI11_PARAMETER_ERROR = 5,
  VXI11_NO_CHANNEL = 6,
  VXI11_NOT_SUPPORTED = 8,
  VXI11_OUT_OF_RESOURCES = 9,
  VXI11_LOCKED = 11,
  VXI11_NO_LOCK = 12,
  VXI11_IO_TIMEOUT = 15,
  VXI11_IO_ERROR = 17,
  VXI11_INVALID_ADDRESS = 21,
  VXI11_ABORT = 23,
  VXI11_CHANNEL_EXISTS = 29,
};

// The adapter error number (BusErrorNumber) for a VXI-11 error code: I/O
// time-out and I/O error (no instrument behind a gateway) are BUS_E_TIMEOUT,
// a device that cannot be reached or addressed BUS_E_SELECT, anything else
// BUS_E_UNKNOWN.
int vxi11BusError(long code);
// The VXI-11 error code that a server reports for an adapter error number.
long vxi11ErrorForBus(int busError);
// "device not accessible", ...; "unknown error" for a code not listed.
TextView vxi11ErrorText(long code);
// "VXI-11 error 3, device not accessible": the number and its words, for hints.
std::string vxi11ErrorWords(long code);
