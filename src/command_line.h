// The command line.
//   FILE           the first argument that is not an option: the answer to
//                  the file-name prompt, as if typed before the program
//                  started and followed by Enter; the exit status then tells
//                  how the run ended (runtime/run_outcome.h)
//   --help, -h     the usage: the forms of the command line and the
//                  settings, with an example of each form of QVX_INTERFACE,
//                  one form a line indented by four blanks
//   --version      one line, "cpy-qvx 1.0"
//   --list         the instruments that can be reached (listing/listing.h)
// An option is an argument of two or more characters that begins with "-";
// after "--" none is, and "-" alone is a file name, as GNU tools take them.
// The options are read first, wherever they stand: the first of them that
// is in the table is answered, on standard output and before anything
// touches the bus or the terminal, unless an option that is not in the
// table comes before it. That one, or else a second file name, or any
// argument beside --list (before or after it), refuses the command line:
// one line on standard error that names it and gives the usage, exit
// status 2, before anything else happens.
#pragma once

#include <optional>

#include "runtime/text.h"

// Runs in place of the program and gives the exit status: 0, or 1 after a
// line on standard error.
using OptionAnswer = int (*)();

struct CommandLine {
  OptionAnswer answer = nullptr;  // null: the program runs, unless refused
  std::optional<Text> fileName;
  std::optional<Text> refused;  // the words of the refusal
};

CommandLine readCommandLine(int argc, const char* const* argv);

// Writes the refusal's line and gives the exit status, 2.
int refuseCommandLine(const CommandLine& commandLine);

// Once the console has started: the file name typed ahead with its Enter,
// and the exit status made to tell the outcome. Nothing without one.
void answerFileNamePrompt(const CommandLine& commandLine);
