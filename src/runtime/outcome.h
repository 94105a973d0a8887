// What a call beneath the program's operations ended in, returned with its
// result: how it ended, its error number in its caller's closed set (a bus
// error number, a BASIC error number; 0 when done) and the words that say
// what happened. The operations of each part turn an outcome into their own
// contract in one place (the bus adapter's completion, the files' raise,
// the console, the listing); nothing below them ends the run or reads a
// global to learn why a call failed. The words go on up as values too: in
// the raised error (runtime/raise.h), or in what a bus operation returns,
// up to the report's hint (runtime/hints.h).
//
// Words follow one rule: the first failure's words are kept, and later ones
// only add to them, so that the root cause is never replaced by a vaguer
// failure further up.
#pragma once

#include <string>
#include <string_view>
#include <utility>

enum class Ended {
  DONE,       // the call did what it was asked
  TIMED_OUT,  // its deadline passed first
  SIGNALLED,  // a signal cut its wait short; the call left its peer cleanly
  BROKEN,     // the peer, the device or the host failed it
  REFUSED,    // it could not be made: a setting, a name, an address
};

struct Outcome {
  Ended ended = Ended::DONE;
  int number = 0;
  std::string words;

  static Outcome done() { return {}; }
  static Outcome failed(Ended ended, int number, std::string words = {}) {
    return {ended, number, std::move(words)};
  }

  bool ok() const { return ended == Ended::DONE; }
  bool isSignalled() const { return ended == Ended::SIGNALLED; }

  // The first words stay: more is joined after them with ": ", or becomes
  // the words when there were none.
  Outcome& add(std::string_view more);
};
