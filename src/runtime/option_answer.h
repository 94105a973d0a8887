// The answer to an option such as --help or --version: a text on standard
// output, and the exit status that says whether it got there.
#pragma once

#include "runtime/text.h"

// Writes all of text to standard output. Returns 0 when it took every byte;
// otherwise 1, after one line on standard error: "PROGRAM: cannot write to
// standard output: REASON". A reader that went away (a closed pipe) and a
// file-size limit are such failures, not signals that end the program
// silently: SIGPIPE and SIGXFSZ are ignored from here on.
int answerOnStandardOutput(TextView program, TextView text);
