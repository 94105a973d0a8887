#include "runtime/reports.h"

namespace {

constexpr std::string_view NOT_GIVEN = "not given by the transfer";
constexpr std::string_view REFUSED = "the interface refused the operation";
constexpr std::string_view CHECK_BOTH = "check the interface and the instrument";

constexpr Report REPORTS[] = {
    {ReportKind::HPIB, 1, "HPIB: Unknown error.", "the interface failed",
     "check the connection and the instrument", "the interface failed",
     "a connection broken or closed by the server, an answer outside its protocol, a device "
     "unplugged"},
    {ReportKind::HPIB, 2, "HPIB: Invalid select code or device address.",
     "the interface could not be reached", "check QVX_INTERFACE and that the interface is connected",
     "no usable interface at select code 7",
     "`QVX_INTERFACE` of an unknown form, no such board or node, a host not found or not "
     "reachable, a refused link name, linux-gpib not installed"},
    {ReportKind::HPIB, 3, "HPIB: Value out of range.",
     "a value was out of the range the interface takes", "report this as a fault",
     "a value out of range", NOT_GIVEN},
    {ReportKind::HPIB, 4, "HPIB: Timeout.", "no answer",
     "check that the instrument is switched on, connected and at that address, or set a longer "
     "QVX_TIMEOUT",
     "nothing answered within `QVX_TIMEOUT`",
     "the instrument off, not connected or at another address; no device behind the gateway "
     "(VXI-11 error 17); no listener; a slow instrument",
     "the instrument stopped sending after {bytes} bytes of the image: no more came",
     "check the instrument (a hardcopy it ended or was interrupted in, a loose connection) and "
     "run again, or set a longer QVX_TIMEOUT for a slow instrument",
     "the instrument sent only {bytes} bytes",
     "check that the instrument is switched on, connected to the bus and set to that address"},
    {ReportKind::HPIB, 5, "HPIB: HP-IB must be controller.",
     "the interface is not the bus's system controller",
     "make it system controller (for linux-gpib, master in gpib.conf) or choose another "
     "QVX_INTERFACE",
     "the interface is not system controller", "linux-gpib board not `master` in `gpib.conf`"},
    {ReportKind::HPIB, 6, "HPIB: Pass control not permitted.", REFUSED, CHECK_BOTH,
     "pass control not permitted", NOT_GIVEN},
    {ReportKind::HPIB, 7, "HPIB: Invalid number.", REFUSED, CHECK_BOTH, "invalid number", NOT_GIVEN},
    {ReportKind::HPIB, 8, "HPIB: Improper addressing.", REFUSED, CHECK_BOTH, "improper addressing",
     NOT_GIVEN},
    {ReportKind::BASIC, 24, "Device timeout",
     "the device that the file name names has no medium or did not become ready",
     "check the device", "device timeout", "a device without medium"},
    {ReportKind::BASIC, 25, "Device fault",
     "the disk or device reported an input/output error while the file was written",
     "check the disk or device, or write to another one", "device fault",
     "an I/O error while writing: a failing disk, a network file system, a removed stick"},
    {ReportKind::BASIC, 52, "Bad file name or number",
     "the output file was not open when the image came (it could not be opened)", "run again",
     "bad file name or number", "the file vanished between its creation and its opening"},
    {ReportKind::BASIC, 57, "Device I/O error",
     "the character device that the file name names failed", "check the device",
     "device I/O error", "a character device that refuses raw transfer or fails"},
    {ReportKind::BASIC, 61, "Disk full",
     "the disk holding the file is full, or a file-size limit or quota was reached",
     "free some room or write to another disk", "disk full",
     "no room, a quota, a file-size limit (`ulimit -f`)"},
    {ReportKind::BASIC, 62, "Input past end of file",
     "standard input ended before a line end completed the answer (end of redirected input)",
     "end the file name with a line end", "input past end of file",
     "redirected input, or a closed standard input, that ends before a line end"},
    {ReportKind::BASIC, 63, "Bad record number", "the file's position could not be set",
     "choose another file", "bad record number", "the writing position cannot be set"},
    {ReportKind::BASIC, 64, "Bad file name",
     "not a DOS name (at most 8 characters, a dot and 3 more per component, none of "
     "\"+,:;<=>[]| or control characters)",
     "type a DOS name: at most 8 characters, a dot and 3 more per component, none of "
     "\"+,:;<=>[]| or control characters",
     "bad file name",
     "one of `\"+,:;<=>[]\\|` or a control character, a part starting with a dot or with two "
     "dots, `..` above the root, more than 129 characters, `*` or `?`"},
    {ReportKind::BASIC, 67, "Too many files", "the directory has no room for another entry",
     "choose another directory", "too many files", "no room for another entry in the directory"},
    {ReportKind::BASIC, 68, "Device unavailable",
     "the drive does not exist (the one drive is C:) or the working directory cannot be named",
     "use drive C:, the only one, from a working directory that has a DOS name",
     "device unavailable", "a drive other than C:, a working directory without a DOS name"},
    {ReportKind::BASIC, 70, "Permission denied",
     "the file is in use or its file system is read-only",
     "choose a writable directory, or end what holds the file", "permission denied",
     "a read-only file system, a file in use"},
    {ReportKind::BASIC, 71, "Disk not ready", "the disk holding the file has no medium",
     "insert the medium", "disk not ready", "no medium"},
    {ReportKind::BASIC, 72, "Disk-media error", "the disk's medium cannot be read",
     "check the disk", "disk-media error", "a medium that cannot be read"},
    {ReportKind::BASIC, 75, "Path/File access error",
     "the file is read-only, or the host denies access to it or its directory",
     "make it writable or choose another name", "path/file access error",
     "a read-only file (root included), access denied by the host, a directory or socket of "
     "that name"},
    {ReportKind::BASIC, 76, "Path not found", "a directory of the path does not exist",
     "create the directory or correct the name", "path not found",
     "a directory of the path missing or not a directory (the hint names the first)"},
    {ReportKind::DEFAULT, 0, "", "the error trap could not report the error", "run again",
     "an error the trap cannot report",
     "at start, or a file that cannot be written out at the close after a report"},
    {ReportKind::BREAK, 0, "*Break*", "a break or a termination signal ended the run",
     "run again for the whole image", "Ctrl-C, SIGINT, SIGTERM or SIGHUP",
     "the hint says what the file kept, and where"},
};

// The texts of the language's errors that the program never reports; a
// default report can still name one.
struct ErrorText {
  int number;
  std::string_view text;
};

constexpr ErrorText OTHER_ERROR_TEXTS[] = {
    {2, "Syntax error"},
    {3, "RETURN without GOSUB"},
    {4, "Out of DATA"},
    {5, "Illegal function call"},
    {6, "Overflow"},
    {7, "Out of memory"},
    {9, "Subscript out of range"},
    {10, "Duplicate definition"},
    {11, "Division by zero"},
    {13, "Type mismatch"},
    {14, "Out of string space"},
    {16, "String formula too complex"},
    {19, "No RESUME"},
    {20, "RESUME without error"},
    {27, "Out of paper"},
    {39, "CASE ELSE expected"},
    {40, "Variable required"},
    {50, "FIELD overflow"},
    {51, "Internal error"},
    {53, "File not found"},
    {54, "Bad file mode"},
    {55, "File already open"},
    {56, "FIELD statement active"},
    {58, "File already exists"},
    {59, "Bad record length"},
    {69, "Communication-buffer overflow"},
    {73, "Advanced feature unavailable"},
    {74, "Rename across disks"},
};

std::string withoutCodeMarks(std::string_view words) {
  std::string plain;
  for (const char c : words)
    if (c != '`') plain += c;
  return plain;
}

}  // namespace

std::span<const Report> reportTable() { return REPORTS; }

const Report* findReport(ReportKind kind, int number) {
  for (const Report& report : REPORTS)
    if (report.kind == kind && report.number == number) return &report;
  return nullptr;
}

std::string reportLead(ReportKind kind, int number) {
  switch (kind) {
    case ReportKind::HPIB: return "HP-IB error " + std::to_string(100000 + number);
    case ReportKind::BASIC: return "BASIC error " + std::to_string(number);
    case ReportKind::DEFAULT: return "error " + std::to_string(number);
    case ReportKind::BREAK: break;
  }
  return "*Break*";
}

const Report& rowOrDefault(ReportKind kind, int number) {
  const Report* report = findReport(kind, number);
  return report != nullptr ? *report : *findReport(ReportKind::DEFAULT, 0);
}

std::string reportFallback(ReportKind kind, int number) {
  const Report& report = rowOrDefault(kind, number);
  return withoutCodeMarks(report.happened) + "; " + withoutCodeMarks(report.mend);
}

std::string_view reportMend(ReportKind kind, int number) { return rowOrDefault(kind, number).mend; }

std::string_view basicErrorText(int number) {
  if (const Report* row = findReport(ReportKind::BASIC, number)) return row->text;
  for (const ErrorText& entry : OTHER_ERROR_TEXTS)
    if (entry.number == number) return entry.text;
  return "Unprintable error";
}
