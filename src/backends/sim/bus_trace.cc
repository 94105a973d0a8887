#include "backends/sim/bus_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "runtime/hints.h"
#include "runtime/side_output.h"

namespace {

// Large data moves are flushed in pieces of about this size.
constexpr size_t FLUSH_THRESHOLD = 64 * 1024;

}  // namespace

BusTrace::BusTrace(const std::string& path) : path_(path) {
  if (path.empty()) return;
  // A FIFO that no one reads cannot be opened (ENXIO): nothing waits.
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd_ < 0) problem_ = std::strerror(errno);
  buffer_.reserve(FLUSH_THRESHOLD + 64);
}

BusTrace::~BusTrace() {
  flush();
  if (fd_ >= 0) close(fd_);
}

void BusTrace::interfaceClear() {
  if (enabled()) buffer_ += "IFC\n";
}

void BusTrace::remoteEnable(bool asserted) {
  if (enabled()) buffer_ += asserted ? "REN 1\n" : "REN 0\n";
}

void BusTrace::command(unsigned char byte) {
  if (enabled()) byteLine("ATN", byte, false);
}

void BusTrace::dataOut(const char* bytes, size_t n, bool eoiOnLast) {
  data("OUT", bytes, n, eoiOnLast);
}

void BusTrace::dataIn(const char* bytes, size_t n, bool eoiOnLast) {
  data("IN", bytes, n, eoiOnLast);
}

void BusTrace::usb(TextView words) {
  if (!enabled()) return;
  buffer_ += "USB ";
  buffer_ += words;
  buffer_ += '\n';
}

void BusTrace::data(TextView tag, const char* bytes, size_t n, bool eoiOnLast) {
  if (!enabled()) return;
  for (size_t i = 0; i < n; ++i) {
    byteLine(tag, static_cast<unsigned char>(bytes[i]), eoiOnLast && i + 1 == n);
    if (buffer_.size() >= FLUSH_THRESHOLD) flush();
  }
}

void BusTrace::byteLine(TextView tag, unsigned char byte, bool eoi) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  buffer_ += tag;
  buffer_ += ' ';
  buffer_ += HEX[byte >> 4];
  buffer_ += HEX[byte & 0xF];
  if (eoi) buffer_ += " EOI";
  buffer_ += '\n';
}

void BusTrace::flush() {
  // A trace that cannot be written, or does not take its lines within a
  // short wait, is given up, not fatal: the bus never waits for it. A
  // signal that ended the wait for room drops these lines alone.
  if (fd_ >= 0 && !buffer_.empty()) {
    const WriteOutcome outcome = writeSideOutput(fd_, buffer_);
    if (outcome == WriteOutcome::WRITTEN) {
      lines_ += static_cast<size_t>(std::count(buffer_.begin(), buffer_.end(), '\n'));
    } else if (outcome != WriteOutcome::SIGNALLED) {
      stop(outcome);
    }
  }
  buffer_.clear();
}

void BusTrace::stop(WriteOutcome outcome) {
  const std::string words = traceStoppedWords("bus trace", path_, lines_, outcome);
  close(fd_);
  fd_ = -1;
  writeHint(words);
}
