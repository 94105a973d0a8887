// The three standard streams, made sure of before anything else opens a
// file: one that is closed at start is opened on /dev/null, so that no file
// or pipe of the program's own takes its number (a pipe of ours read as the
// keyboard, an output file written as the screen). A closed standard input
// is then the end of redirected input; closed output goes nowhere.
#pragma once

void openClosedStandardStreams();
