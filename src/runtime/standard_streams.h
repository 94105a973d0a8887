// The three standard streams, made sure of before anything else opens a
// file: one that is closed at start is opened on /dev/null, so that no file
// or pipe of the program's own takes its number (a pipe of ours read as the
// keyboard, an output file written as the screen). A closed standard input
// is then the end of redirected input; closed output goes nowhere.
#pragma once

#include "runtime/deadline.h"
#include "runtime/text.h"
#include "runtime/write_all.h"

void openClosedStandardStreams();

// Writes bytes to standard error with no call that blocks: each wait for
// room ends at roomDeadline (runtime/write_all.h tells the outcomes, and
// sets waited). A
// pipe, FIFO or terminal is opened anew (/proc/self/fd/N), so that its own
// open file description can be non-blocking while the one shared with
// other processes stays as it was; one that cannot be opened anew (another
// user's) is written a piece at a time after waiting for room for it; a
// socket is sent to without waiting; a regular file never waits. Opened on
// the first call, and again when another stream has been put in standard
// error's place.
WriteOutcome writeStandardError(TextView bytes, Deadline roomDeadline, bool* waited = nullptr);

// Standard error put on /dev/null for as long as it lives, and given back
// as it was at its end: for a library that writes lines of its own there
// where the program only probes (linux-gpib on a board that gpib.conf does
// not configure). Nothing of the program may write to standard error
// meanwhile. Where /dev/null or a spare descriptor cannot be had, standard
// error stays as it is.
class StandardErrorSilenced {
 public:
  StandardErrorSilenced();
  ~StandardErrorSilenced();
  StandardErrorSilenced(const StandardErrorSilenced&) = delete;
  StandardErrorSilenced& operator=(const StandardErrorSilenced&) = delete;

 private:
  int saved_ = -1;
};
