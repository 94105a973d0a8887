// The part of linux-gpib's C library that the gpib back end uses, declared
// here from the library's reference documentation and loaded at run time,
// so that cpy-qvx builds and runs where linux-gpib is not installed.
//
// Every function takes a board descriptor (for a board, its index 0 to 15)
// and returns the status word; the outcome of the last call is read back
// through the per-thread functions, because some versions leave the global
// status variables unchanged when a call fails.
//
// What the back end relies on, from the library's and the kernel driver's
// documented behaviour:
// - A board opened by its index starts with the end-of-string mode that
//   gpib.conf gives it (eos, set-reos, set-xeos, set-bin) until ibeos sets
//   another. With XEOS, ibwrt cuts the data just before each end-of-string
//   byte, with EOI on the byte before it, and a block that starts with that
//   byte is cut to nothing, again and again: the write never ends.
// - ibtmo only picks one of the steps below; the driver starts that time
//   limit anew with every ibcmd, ibrd and ibwrt.
// - A call that ran out of time, or whose system call a signal interrupted,
//   fails with EABO (TIMO in the status for the time-out), and its count
//   (ThreadIbcntl) is the number of bytes that were moved before it ended:
//   a read has stored exactly those bytes, and the rest wait on the bus.
// - Command bytes that no device takes part in (nobody holds NRFD or NDAC)
//   are refused at once with ENOL.
// - Without the board's device file the first call fails with EDVR; the
//   count is then EBADF (or ENOENT), left by a later call inside the library.
//   A board index that gpib.conf does not configure fails with EARG.
#pragma once

#include "runtime/loaded_library.h"

#include <memory>
#include <string>

// Status word bits.
constexpr int GPIB_STATUS_END = 0x2000;   // the read ended on EOI or the end-of-string byte
constexpr int GPIB_STATUS_TIMO = 0x4000;  // the time limit ran out
constexpr int GPIB_STATUS_ERR = 0x8000;   // the call failed; the error number says why

// Error numbers.
enum GpibError : int {
  GPIB_EDVR = 0,  // a system call failed; the count holds errno
  GPIB_ECIC = 1,  // the board is not controller-in-charge
  GPIB_ENOL = 2,  // no listeners
  GPIB_EADR = 3,  // the board is not addressed as it must be
  GPIB_EARG = 4,  // bad argument
  GPIB_ESAC = 5,  // the board is not system controller
  GPIB_EABO = 6,  // transfer aborted (time-out, device clear)
  GPIB_ENEB = 7,  // no such board, driver not loaded or board not configured
  GPIB_EDMA = 8,
  GPIB_EOIP = 10,  // asynchronous transfer in progress
  GPIB_ECAP = 11,  // the board cannot do that
  GPIB_EFSO = 12,  // file system error; the count holds errno
  GPIB_EBUS = 14,  // command bytes could not be sent
  GPIB_ESTB = 15,
  GPIB_ESRQ = 16,
  GPIB_ETAB = 20,
};

// Configuration queries (ibask).
constexpr int GPIB_ASK_PAD = 0x1;  // the board's own primary address
constexpr int GPIB_ASK_SAD = 0x2;  // its secondary address as 0x60 + address, 0 for none
constexpr int GPIB_ASK_SC = 0xa;   // nonzero when the board is system controller

// End-of-string mode bits (ibeos); the low 8 bits are the byte.
constexpr int GPIB_EOS_REOS = 0x400;  // a read ends at the end-of-string byte
constexpr int GPIB_EOS_XEOS = 0x800;  // a write sends EOI with the end-of-string byte
constexpr int GPIB_EOS_BIN = 0x1000;  // compare all 8 bits, not only the low 7

// Time-out steps (ibtmo): 0 is none, 1 to 17 are 10 us to 1000 s.
constexpr int GPIB_TIMEOUT_NONE = 0;
constexpr int GPIB_TIMEOUT_STEPS = 17;

constexpr int GPIB_BOARD_COUNT = 16;
constexpr int GPIB_NO_SAD = 0;

// The functions, bound to one loaded copy of the library.
struct GpibLibrary {
  int (*ibask)(int ud, int option, int* result) = nullptr;
  int (*ibcmd)(int ud, const void* commands, long count) = nullptr;
  int (*ibeos)(int ud, int eosMode) = nullptr;
  int (*ibeot)(int ud, int sendEoi) = nullptr;
  int (*ibrd)(int ud, void* buffer, long count) = nullptr;
  int (*ibsic)(int ud) = nullptr;
  int (*ibsre)(int ud, int enable) = nullptr;
  int (*ibtmo)(int ud, int timeout) = nullptr;
  int (*ibwrt)(int ud, const void* data, long count) = nullptr;
  int (*ThreadIbsta)() = nullptr;
  int (*ThreadIberr)() = nullptr;
  long (*ThreadIbcntl)() = nullptr;
  // Whether a listener answers at an address (found nonzero), without
  // sending it anything but its listen address; NO_SAD (0) for none. Only
  // the listing uses it: nullptr where the library lacks it.
  int (*ibln)(int ud, int pad, int sad, short* found) = nullptr;

  LoadedLibrary loaded;
};

// The library named by path ("libgpib.so.0" searches the usual places,
// LD_LIBRARY_PATH included). nullptr when it cannot be loaded or lacks a
// function; problem then says which.
std::unique_ptr<GpibLibrary> loadGpibLibrary(const std::string& path, std::string& problem);
