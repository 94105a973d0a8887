// Reading ahead on a link with no bus behind it (a LAN instrument), or
// behind a gateway when QVX_GATEWAY_READ asks for it: an input that finds
// no bytes in hand asks the server for up to its request size at once, and
// it and the inputs that follow are served from what came, each ending as
// the server would have ended it: at its count, at the match character when
// it is enabled, and at END when EOI is enabled and its last byte is the
// reply's last byte. On a network with a long round trip this costs one
// call per request, not one per input.
//
// The wait stays the input's: the server is asked to answer with what it
// has (its io_timeout) well before the input's deadline, so that a reply
// cut short by the server's own time-out (error 15) still brings its bytes
// and leaves time to ask again; only a reply without bytes at the deadline
// is a time-out.
//
// What came and was not taken is the instrument's unread output: drop()
// clears it (an output, a clear, the end of the run), as the instrument's
// own output queue would be; it never reaches a later input. The buffer is
// one of the request's size, whatever the size of the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "backends/backend.h"
#include "backends/vxi11/vxi11_client.h"
#include "runtime/deadline.h"

// How an input through the client ended, as EnterResult, with the
// client's outcome: whether the server answered, with which error.
struct Vxi11EnterResult {
  Vxi11Outcome outcome;
  size_t stored = 0;
  int termination = 0;
  int64_t lastBytesNs = 0;  // when a reply last brought bytes (Deadline::nowNs); 0: none
};

class Vxi11ReadAhead {
 public:
  // pyvisa-py asks for 20 KiB; some instruments refuse far larger requests.
  static constexpr size_t REQUEST_SIZE = 64 * 1024;
  // The longest that the server is asked to wait before it answers with
  // what it has: a slow instrument's bytes come in steps of at most this.
  static constexpr double ANSWER_SECONDS = 0.5;

  explicit Vxi11ReadAhead(size_t requestSize = REQUEST_SIZE) : requestSize_(requestSize) {}
  size_t requestSize() const { return requestSize_; }

  // One input of count bytes (1 or more) into buffer, by until, as
  // BusBackend::enter. When a request of requestSize() bytes gets an error
  // other than a time-out and no byte, refused is that VXI-11 error and the
  // input is left unfinished (result.stored bytes stored): the instrument
  // may refuse the size, for the caller to find out with a smaller one.
  Vxi11EnterResult enter(Vxi11Client& client, const Vxi11Link& link, char* buffer, size_t count,
                    const EnterRules& rules, Deadline until, long& refused);
  // The bytes in hand are dropped; the trace says how many.
  void drop();

 private:
  // Moves what the input takes of the bytes in hand; its termination bits,
  // 0 while it is not done.
  int serve(char* buffer, size_t count, const EnterRules& rules, size_t& stored);
  // One device_read into the emptied buffer.
  Vxi11Outcome fill(Vxi11Client& client, const Vxi11Link& link, const EnterRules& rules,
                    Deadline until);

  size_t requestSize_;
  std::vector<char> data_;
  size_t begin_ = 0;
  size_t end_ = 0;
  bool endOnLast_ = false;  // the reply's last byte came with END
};
