// IEEE 488.2 program messages, parsed into program message units. A pure
// unit: it keeps no state, reads only the bytes it is given and never
// fails on any byte sequence (a malformed message is reported, not thrown).
//
// A message is the bytes received up to its terminator (the terminator, a
// line feed or the byte sent with EOI, is not part of it; a line feed at its
// end is taken as white space). Units are separated by ";". A header is a
// common command ("*IDN?") or one or more mnemonics joined by ":"; a leading
// ":" starts at the root, and a header without one continues from the path
// of the previous unit, less its last mnemonic (compound headers). A "?"
// right after a header makes the unit a query. Parameters follow after
// white space, separated by ",": character and numeric data as written
// (case kept), or a quoted string ('...' or "...", a doubled quote
// standing for one). A ";" just before the end is let through.
#pragma once

#include <vector>

#include "runtime/text.h"

struct ProgramUnit {
  bool common = false;           // a "*" header; path then holds its one mnemonic
  std::vector<Text> path;        // mnemonics upper-cased, from the root
  bool query = false;
  std::vector<Text> parameters;  // strings without their quotes
};

struct ParsedMessage {
  std::vector<ProgramUnit> units;  // the units before any malformed one
  bool syntaxError = false;        // parsing stopped at a malformed unit
};

ParsedMessage parseProgramMessage(TextView message);

// Whether a received mnemonic names `pattern`, which is written in its long
// form with its short form in upper case ("HARDcopy"): the received text
// must be the short or the long form, in any case ("hard", "HardCopy").
bool mnemonicMatches(TextView received, TextView pattern);
