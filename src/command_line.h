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
// after "--" none is. Of the options in the table, the first among the
// arguments is answered, wherever it stands, on standard output and before
// anything touches the bus or the terminal. Every other argument is ignored.
#pragma once

#include <optional>

#include "runtime/text.h"

// Runs in place of the program and gives the exit status: 0, or 1 after a
// line on standard error.
using OptionAnswer = int (*)();

struct CommandLine {
  OptionAnswer answer = nullptr;  // null: the program runs
  std::optional<Text> fileName;
};

CommandLine readCommandLine(int argc, const char* const* argv);

// Once the console has started: the file name typed ahead with its Enter,
// and the exit status made to tell the outcome. Nothing without one.
void answerFileNamePrompt(const CommandLine& commandLine);
