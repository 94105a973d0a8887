// The two arguments that every Linux command answers. The program takes no
// others and ignores them.
//   --help     the usage: the settings, with an example of each form of
//              QVX_INTERFACE, one form a line indented by four blanks
//   --version  one line, "cpy-qvx 1.0"
// The first of the two among the arguments is answered on standard output,
// before anything touches the bus or the terminal.
#pragma once

#include <optional>

// The exit status once an argument was answered: 0, or 1 after a line on
// standard error when standard output did not take the text. nullopt when
// neither was given, and the program runs.
std::optional<int> answerCommandLine(int argc, const char* const* argv);
