// The HiSLIP client's lines of the wire trace: one for each message on
// either channel, written once it has gone out whole or been taken whole,
// and one for each send or wait that failed, in words:
//
//   sync > DataEnd control 0 id 0xFFFFFF00 length 6 "*IDN?\n" (6 bytes)
//   async < AsyncMaximumMessageSizeResponse control 0 parameter 0x00000000
//     length 8 size 1048576
//   sync < DataEnd control 0 id 0xFFFFFF02 length 1048576: timed out after
//     2.0 s, after 5000 of its payload bytes
//   sync < timed out after 2.0 s, awaiting a message
//
// One follows one direction of one channel: it is handed the bytes of the
// stream in order, as they go out or are taken, and finds the messages in
// them itself. It keeps at most the first 64 bytes of a payload. Callers
// hand it bytes only while wireTracing().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "backends/hislip/hislip_messages.h"
#include "runtime/text.h"

class HislipTrace {
 public:
  // channel: "sync" or "async"; sending: the client's own messages.
  HislipTrace(const char* channel, bool sending) : channel_(channel), sending_(sending) {}

  void pass(TextView bytes);
  // A wait for bytes failed: why, in words. What was taken stays taken: the
  // stream may go on after a time-out.
  void fail(const std::string& why);
  // The send of message (whole messages) failed: why, in words.
  void failSend(TextView message, const std::string& why);

 private:
  std::string prefix() const;
  static std::string headerWords(const hislip::Header& header);
  void messageDone();

  const char* channel_;
  bool sending_;
  Text header_;  // the header's bytes until it is whole
  hislip::Header decoded_;
  bool inPayload_ = false;
  uint64_t taken_ = 0;  // of the payload
  Text first_;          // its first bytes, as many as the line shows
};
