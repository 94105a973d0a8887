#include "backends/vxi11/vxi11_read_ahead.h"

#include <algorithm>
#include <cstring>

#include "backends/bus_codes.h"
#include "backends/vxi11/vxi11_codes.h"
#include "backends/vxi11/vxi11_trace.h"
#include "runtime/wire_trace.h"

namespace {

// Less than this left of the input's wait, the server is given all of it.
constexpr double ALL_THAT_IS_LEFT_SECONDS = 0.1;

// Half of what is left, so that a reply with too few bytes leaves time to
// ask again, and never more than ANSWER_SECONDS.
Deadline answerBy(Deadline until) {
  const double left = until.secondsLeft();
  if (left <= ALL_THAT_IS_LEFT_SECONDS) return until;
  return Deadline::after(std::min(Vxi11ReadAhead::ANSWER_SECONDS, left / 2));
}

}  // namespace

Vxi11EnterResult Vxi11ReadAhead::enter(Vxi11Client& client, const Vxi11Link& link,
                                       char* buffer, size_t count, const EnterRules& rules,
                                       Deadline until, long& refused) {
  refused = VXI11_OK;
  Vxi11EnterResult result;
  for (;;) {
    if (begin_ < end_) {
      result.termination = serve(buffer, count, rules, result.stored);
      if (result.termination != 0) return result;
    }
    const Vxi11Outcome filled = fill(client, link, rules, until);
    if (end_ > 0) result.lastBytesNs = Deadline::nowNs();
    if (filled.ok()) {
      if (end_ > 0) continue;
      // END alone, or a reply that neither ended nor moved on.
      if (!endOnLast_ || !rules.eoiEnabled)
        return {vxi11ReadStandsStill(), result.stored, 0};
      // Short of the count: a full count was served and ended above.
      result.termination = BUS_TERM_EOI;
      return result;
    }
    // The server's own time-out: its bytes are bytes, and the input's
    // deadline alone ends the wait.
    if (filled.answeredWith(VXI11_IO_TIMEOUT) && (end_ > 0 || !until.passed())) continue;
    result.outcome = filled;
    if (!filled.answered || filled.serverError == VXI11_IO_TIMEOUT) return result;
    if (end_ == 0) {
      refused = filled.serverError;
      return result;
    }
    // An error that came with bytes: this input's share, then the error.
    serve(buffer, count, rules, result.stored);
    drop();
    return result;
  }
}

int Vxi11ReadAhead::serve(char* buffer, size_t count, const EnterRules& rules, size_t& stored) {
  const char* from = data_.data() + begin_;
  size_t n = std::min(count - stored, end_ - begin_);
  if (rules.matchEnabled) {
    if (const void* match = std::memchr(from, rules.matchCharacter, n))
      n = static_cast<size_t>(static_cast<const char*>(match) - from) + 1;
  }
  std::memcpy(buffer + stored, from, n);
  begin_ += n;
  stored += n;
  int termination = stored == count ? BUS_TERM_COUNT : 0;
  if (rules.matchEnabled && static_cast<unsigned char>(from[n - 1]) == rules.matchCharacter)
    termination |= BUS_TERM_MATCH;
  if (rules.eoiEnabled && endOnLast_ && begin_ == end_) termination |= BUS_TERM_EOI;
  return termination;
}

Vxi11Outcome Vxi11ReadAhead::fill(Vxi11Client& client, const Vxi11Link& link,
                                  const EnterRules& rules, Deadline until) {
  data_.resize(requestSize_);
  const Vxi11TermChar termChar =
      rules.matchEnabled ? Vxi11TermChar(rules.matchCharacter) : std::nullopt;
  size_t got = 0;
  long reason = 0;
  Vxi11Outcome outcome = client.read(link, data_.data(), requestSize_, termChar, got, reason,
                                     until, answerBy(until));
  begin_ = 0;
  end_ = got;
  endOnLast_ = (reason & VXI11_REASON_END) != 0;
  return outcome;
}

void Vxi11ReadAhead::drop() {
  if (begin_ < end_ && wireTracing())
    traceVxi11Note("unread output of " + std::to_string(end_ - begin_) + " bytes dropped");
  begin_ = end_ = 0;
  endOnLast_ = false;
}
