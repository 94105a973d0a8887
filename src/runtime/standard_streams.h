// The three standard streams, made sure of before anything else opens a
// file: one that is closed at start is opened on /dev/null, so that no file
// or pipe of the program's own takes its number (a pipe of ours read as the
// keyboard, an output file written as the screen). A closed standard input
// is then the end of redirected input; closed output goes nowhere.
#pragma once

void openClosedStandardStreams();

// A descriptor of the same stream as standard error that never blocks in a
// write, for a caller that waits for room with a short deadline of its own
// (runtime/write_all.h). A pipe, FIFO or terminal is opened anew
// (/proc/self/fd/N), so that its own open file description can be
// non-blocking while the one shared with other processes stays as it was;
// anything else (a regular file, which never waits, or a stream that cannot
// be opened anew) is standard error itself. Opened on the first call, and
// again when another stream has been put in standard error's place.
int nonBlockingStandardError();
