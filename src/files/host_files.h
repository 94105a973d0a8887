// Where DOS names meet the host's file system. This is the only place that
// knows how a resolved path ("C:\DIR\NAME.EXT") lands on the host, what
// read-only means here, and which host failures count as which kind.
//
// The one drive is C:; its root is the host's "/" and its current directory
// is the process's working directory. A path walks from "/" one component at
// a time: the entry of exactly that name, else the one entry whose name
// equals it ignoring case (only a to z), else (nothing there yet) the name
// as resolved. Bytes 128 to 255 of a DOS name are the UTF-8 of their
// pictures in a host name (130 is "é").
#pragma once

#include <sys/stat.h>

#include "runtime/text.h"

constexpr char HOST_DRIVE = 'C';

// The working directory in DOS form, without its leading separator: "" at
// the root, "home\op" for /home/op. The host's spelling is kept (case and
// length), so the walk back finds it by exact names. False when the drive is
// not HOST_DRIVE, or the directory cannot be read or holds a "\" in a
// name; why then says which, naming the directory when it can.
// Characters above ASCII become the bytes of their pictures; a path with
// one that has none keeps the host's own bytes.
bool hostCurrentDirectory(char drive, Text& dosForm, std::string& why);

// The host's spelling of a DOS name: bytes above ASCII become the UTF-8 of
// their pictures, so that every Linux tool (and the operator's hints) shows
// them as the PC did.
Text hostSpelling(TextView dosName);

// The host path of a resolved path; "" (which names nothing) when its drive
// is not HOST_DRIVE. It is found once: asked again for the same resolved
// path, it gives the same host path, so that every step of one answer
// (delete, create, open) works on one entry even when the first step
// removed it and a twin differing in case remains.
Text hostPathOf(TextView resolvedPath);
// True when the directory that would hold hostPath exists.
bool hostParentIsDirectory(const Text& hostPath);
// The directory that would hold hostPath as stat finds it now: false when
// it is missing or is no directory.
bool hostParentStatus(const Text& hostPath, struct stat& status);

// No write permission bits for anyone, whoever asks (root included).
bool hostIsReadOnly(const struct stat& status);

// open(2) with access O_RDWR or O_WRONLY; a read-only file is refused with
// EACCES, a symbolic link with ELOOP. The descriptor does not block. A
// FIFO is opened for writing only, once a reader has it: the open waits,
// and a signal ends the wait with EINTR. Returns the descriptor, or -1
// with errno set.
int hostOpen(const Text& hostPath, int access);
// Creates an ordinary file of length 0; EEXIST when any entry (a link
// among them) has the name. Returns the descriptor, or -1.
int hostCreate(const Text& hostPath);

// The kinds of failure that the file operations tell apart.
enum class HostFailure : unsigned char {
  NOT_FOUND,
  ACCESS_DENIED,
  SHARING_CONFLICT,
  DISK_FULL,
  WRITE_PROTECTED,
  NOT_READY,
  NO_SUCH_UNIT,
  UNRECOGNISED_MEDIUM,
  WRITE_FAULT,
  OTHER,
};
// Safe in a signal handler.
HostFailure hostFailureOf(int errnoValue);

// A character device before raw transfer, to be given back at the close.
struct DeviceSetting {
  bool changed = false;
  unsigned outputFlags = 0;
};
// Switches a character device to raw transfer: a terminal stops processing
// its output; any other device translates nothing in the first place.
// False when the device refuses.
bool hostSetRawTransfer(int fd, DeviceSetting& saved);
// Safe in a signal handler.
void hostRestoreDevice(int fd, const DeviceSetting& saved);
