// Runs a program with all three standard streams redirected to pipes, as
// in `printf ... | program > out 2> err`, without a controlling terminal.
//
//   RedirectedRun run = runRedirected({QVX_BINARY, {}, {"QVX_INTERFACE=sim"}}, "shot.bmp\r\n");
//   EXPECT_EQ(run.out, "...");  EXPECT_EQ(run.exitCode, 0);
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "harness/child_process.h"

struct RedirectedRun {
  std::string out;   // every byte written to standard output
  std::string err;   // every byte written to standard error
  int exitCode = -1; // as exitCodeOf(); -1 when it outlived the bound and was killed
};

// Feeds stdinBytes, then ends standard input; collects both outputs until
// the program has ended. A program still running after bound is killed.
RedirectedRun runRedirected(const ChildProgram& program, std::string_view stdinBytes,
                            std::chrono::milliseconds bound = std::chrono::seconds(20));
