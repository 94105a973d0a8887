#include "runtime/wire_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/deadline.h"
#include "runtime/outside_text.h"
#include "runtime/write_all.h"

namespace {

constexpr size_t SHOWN_BYTES = 64;

const int64_t runStartNs = Deadline::nowNs();
int traceFd = -1;

void appendByte(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  // Most of an image is bytes shown in hex: no formatting call for them.
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  if (c >= 0x20 && c < 0x7F) {
    out += static_cast<char>(c);
  } else {
    const char hex[4] = {'\\', 'x', DIGITS[c >> 4], DIGITS[c & 0xF]};
    out.append(hex, 4);
  }
}

}  // namespace

bool openWireTrace(const char* path, std::string& problem) {
  closeWireTrace();
  traceFd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666);
  if (traceFd < 0) problem = std::strerror(errno);
  return traceFd >= 0;
}

void closeWireTrace() {
  if (traceFd >= 0) close(traceFd);
  traceFd = -1;
}

bool wireTracing() { return traceFd >= 0; }

void wireTrace(TextView layer, TextView what) {
  if (traceFd < 0) return;
  // A line for each 2000 bytes of an image: the buffer is kept, and the
  // time is put in without a formatting call.
  thread_local std::string line;
  const int64_t us = (Deadline::nowNs() - runStartNs) / 1000;
  line = std::to_string(us / 1000000);
  char micros[8] = {'.', 0, 0, 0, 0, 0, 0, ' '};
  for (int i = 6, rest = static_cast<int>(us % 1000000); i >= 1; --i, rest /= 10)
    micros[i] = static_cast<char>('0' + rest % 10);
  // Data is quoted already; a server's words or a path beside it may not be.
  line.append(micros, sizeof micros).append(layer).append(" ");
  line.append(escapedBytes(what)).append("\n");
  writeAll(traceFd, line);
}

std::string traceWaitEnded(bool signalled, Deadline deadline) {
  char words[64];
  std::snprintf(words, sizeof words, "%s after %.1f s",
                signalled ? "cut short by a signal" : "timed out", deadline.secondsSinceSet());
  return words;
}

std::string traceBytes(TextView bytes) { return traceBytes(bytes, bytes.size()); }

std::string traceBytes(TextView first, size_t count) {
  const size_t shown = std::min({first.size(), count, SHOWN_BYTES});
  std::string out;
  out.reserve(shown * 4 + 32);
  out += '"';
  for (size_t i = 0; i < shown; ++i) appendByte(out, static_cast<unsigned char>(first[i]));
  out += '"';
  if (shown < count) out += "...";
  out += " (" + std::to_string(count) + (count == 1 ? " byte)" : " bytes)");
  return out;
}
