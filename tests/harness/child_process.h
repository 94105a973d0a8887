// Starting a program for a whole-program test: its arguments, its whole
// environment and its working directory; reading its output streams; and
// how it ended.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

struct ChildProgram {
  std::string path;                // the executable
  std::vector<std::string> args;   // the arguments after argv[0]
  std::vector<std::string> env;    // "NAME=VALUE", the child's whole environment
  std::string cwd;                 // empty: the test's own
};

// A standard stream that the child starts with closed, as after `<&-`.
constexpr int CLOSED_STREAM = -2;

// The descriptors the child gets as its standard input, output and error
// (-1: the test's own; CLOSED_STREAM: none).
struct ChildStreams {
  int in = -1;
  int out = -1;
  int err = -1;
  int terminal = -1;  // a terminal that becomes the child's controlling terminal
};

// Forks and runs program in a session of its own (without a controlling
// terminal unless streams ask for one). The child ends with status 127 when
// the program cannot be run.
pid_t startChild(const ChildProgram& program, const ChildStreams& streams);

// As a shell shows it: the exit status, or 128 + n after signal n.
int exitCodeOf(int waitStatus);

// Appends what fd has ready without blocking (fd is non-blocking). False
// once fd reached its end or failed.
bool readAvailable(int fd, std::string& into);

// A pipe whose ends do not leak into children; the parent's end is
// non-blocking.
struct Pipe {
  int read = -1;
  int write = -1;
};
Pipe makePipe(bool parentReads);
void closeFd(int& fd);

// Milliseconds left until deadline, 0 once it has passed.
int msUntil(std::chrono::steady_clock::time_point deadline);
