// Runs a program with all three standard streams redirected to pipes, as
// in `printf ... | program > out 2> err`, without a controlling terminal.
//
//   RedirectedRun run = runRedirected({QVX_BINARY, {}, {"QVX_INTERFACE=sim"}}, "shot.bmp\r\n");
//   EXPECT_EQ(run.out, "...");  EXPECT_EQ(run.exitCode, 0);
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "harness/child_process.h"

struct RedirectedRun {
  std::string out;   // every byte written to standard output
  std::string err;   // every byte written to standard error
  int exitCode = -1; // as exitCodeOf(); -1 when it outlived the bound and was killed
  // From the signal that RunHazards asked for to the program's end.
  std::chrono::milliseconds endAfterSignal{-1};
};

// What an unkind environment does to a run.
struct RunHazards {
  bool stdinClosed = false;   // as after `<&-`: no bytes are fed
  bool stdoutClosed = false;  // as after `>&-`: out stays empty
  bool stdoutReaderGone = false;  // a pipe whose reader has closed it: writes fail
  // Sent once standard output holds signalAfter.
  int signalNumber = 0;
  std::string signalAfter;
  // Done once standard output holds signalAfter, before any signal: what
  // the world around the program does then (a server that stops).
  std::function<void()> actAfter;
};

// Feeds stdinBytes, then ends standard input; collects both outputs until
// the program has ended. A program still running after bound is killed.
RedirectedRun runRedirected(const ChildProgram& program, std::string_view stdinBytes,
                            std::chrono::milliseconds bound = std::chrono::seconds(20));
RedirectedRun runRedirected(const ChildProgram& program, std::string_view stdinBytes,
                            const RunHazards& hazards,
                            std::chrono::milliseconds bound = std::chrono::seconds(20));
