#include "transfer/report_words.h"

#include <cmath>

#include "files/files.h"

namespace {

struct NumberWords {
  int number;
  const char* words;
};

constexpr NumberWords BASIC_ERROR_WORDS[] = {
    {24, "device timeout: the device that the file name names has no medium or did not become "
         "ready; check the device"},
    {25, "device fault: the disk or device reported an input/output error while the file was "
         "written; check the disk, or write to another one"},
    {52, "bad file name or number: the output file was not open when the image came (it could "
         "not be opened); run again"},
    {57, "device I/O error: the character device that the file name names failed; check the "
         "device"},
    {61, "disk full: the disk holding the file is full, or a file-size limit or quota was "
         "reached; free some room or choose another disk"},
    {62, "input past end of file: standard input ended before a line end completed the answer "
         "(end of redirected input); end the file name with a line end"},
    {63, "bad record number: the file's position could not be set; choose another file"},
    {64, "bad file name: not a DOS name (at most 8 characters, a dot and 3 more per component, "
         "none of \"+,:;<=>[]| or control characters); type another name"},
    {67, "too many files: the directory has no room for another entry; choose another "
         "directory"},
    {68, "device unavailable: the drive does not exist (the one drive is C:) or the working "
         "directory cannot be named; use drive C: or another working directory"},
    {70, "permission denied: the file is in use or its file system is read-only; choose "
         "another directory"},
    {71, "disk not ready: the disk holding the file has no medium; insert it"},
    {72, "disk-media error: the disk's medium cannot be read; check the disk"},
    {75, "path/file access error: the file is read-only, or the host denies access to it or "
         "its directory; make it writable or choose another name"},
    {76, "path not found: a directory of the path does not exist; create it or correct the "
         "name"},
};

constexpr NumberWords BUS_ERROR_WORDS[] = {
    {0, "no bus operation failed; the bus check was raised without a bus error"},
    {1, "unknown error: the interface failed; check the interface and QVX_INTERFACE"},
    {2, "invalid select code or device address: no usable interface at select code 7; check "
        "QVX_INTERFACE"},
    {3, "value out of range: a bus operation was given a value it does not take"},
    {4, "timeout: the instrument did not answer within QVX_TIMEOUT; check that it is on and "
        "connected, or set a longer QVX_TIMEOUT"},
    {5, "HP-IB must be controller: the interface is not system controller; configure it as "
        "system controller"},
    {6, "pass control not permitted"},
    {7, "invalid number"},
    {8, "improper addressing"},
};

template <size_t N>
const char* wordsOf(const NumberWords (&table)[N], int number) {
  for (const NumberWords& entry : table)
    if (entry.number == number) return entry.words;
  return nullptr;
}

}  // namespace

std::string basicErrorWords(int16_t number) {
  const char* words = wordsOf(BASIC_ERROR_WORDS, number);
  const std::string lead = "error " + std::to_string(number);
  return words != nullptr ? lead + ", " + words : lead + ", which the program does not expect";
}

std::string busErrorWords(float code) {
  const long number = std::lround(code);
  const char* words = wordsOf(BUS_ERROR_WORDS, number == 0 ? 0 : static_cast<int>(number - 100000));
  const std::string lead = "HP-IB error " + std::to_string(number);
  return words != nullptr ? lead + ", " + words : lead;
}

std::string breakWords(SignalKind kind) {
  std::string words = kind == SignalKind::INTERRUPT ? "a break (Ctrl-C or SIGINT) ended the run"
                                                    : "SIGTERM or SIGHUP ended the run";
  const FileOutcome kept = fileOutcome(OUTPUT_FILE_NUMBER);
  if (!kept.opened) return words + " before the image's file was opened; no file was written";
  return words + ": " + std::to_string(kept.bytesKept) + " bytes of the image were kept in " +
         kept.hostPath + "; run again for the whole image";
}
