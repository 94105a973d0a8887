// The simulated bus's trace: one line per bus event, in bus order, appended
// to a file:
//   IFC           an IFC pulse
//   REN 1, REN 0  REN asserted, released
//   ATN XX        a byte sent with ATN asserted (addressing, DCL, SDC, ...)
//   OUT XX        a data byte from the controller
//   IN XX         a data byte from the instrument
//   USB WORDS     what a USB device in front of the bus saw or did (a class
//                 request and its answer, a bulk message's header, the
//                 host's configuring), in USBTMC's own names
// XX is upper-case hexadecimal; a data byte sent with EOI has " EOI" after it.
//
// Lines gather in a buffer of our own and reach the file by write(2) at
// flush(). The bus flushes at the end of every primitive and before every
// wait, because a signal during a wait ends the run from its handler, with
// no chance to flush later.
#pragma once

#include <string>

#include "runtime/text.h"
#include "runtime/write_all.h"

class BusTrace {
 public:
  // An empty path keeps no trace: every call is then cheap and does nothing.
  explicit BusTrace(const std::string& path);
  ~BusTrace();
  BusTrace(const BusTrace&) = delete;
  BusTrace& operator=(const BusTrace&) = delete;

  bool enabled() const { return fd_ >= 0; }
  // Why the file could not be opened for appending; empty when it could.
  const std::string& problem() const { return problem_; }

  void interfaceClear();
  void remoteEnable(bool asserted);
  void command(unsigned char byte);
  void dataOut(const char* bytes, size_t n, bool eoiOnLast);
  void dataIn(const char* bytes, size_t n, bool eoiOnLast);
  // A USB line: "USB " and words, which hold no line feed.
  void usb(TextView words);
  void flush();

 private:
  void data(TextView tag, const char* bytes, size_t n, bool eoiOnLast);
  void byteLine(TextView tag, unsigned char byte, bool eoi);

  // Gives the trace up after a write that did not end WRITTEN, with one
  // hint line that says why ("the bus trace at PATH stopped after N lines:
  // ..."), as the wire trace does.
  void stop(WriteOutcome outcome);

  int fd_ = -1;
  std::string path_;
  size_t lines_ = 0;  // written whole
  std::string problem_;
  Text buffer_;
};
