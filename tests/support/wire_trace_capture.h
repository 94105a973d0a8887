// The wire trace of back ends that a test drives in its own process:
// written to a file of a scratch directory from construction on, read back
// whole, and closed and removed at the end.
//
//   CapturedWireTrace trace;
//   ... open a back end and use it ...
//   EXPECT_TRUE(isWireTrace(trace.text(), "hislip"));
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/scratch_directory.h"
#include "runtime/wire_trace.h"
#include "support/host_files.h"

class CapturedWireTrace {
 public:
  CapturedWireTrace() {
    std::string problem;
    EXPECT_TRUE(openWireTrace(path().c_str(), "cpy-qvx 1.0 QVX_INTERFACE=test", problem)) << problem;
  }
  ~CapturedWireTrace() { closeWireTrace(); }
  CapturedWireTrace(const CapturedWireTrace&) = delete;
  CapturedWireTrace& operator=(const CapturedWireTrace&) = delete;

  std::string path() const { return scratch_.path + "/wire.trace"; }
  Text text() const { return readHostFile(path()); }
  std::vector<std::string> lines() const { return linesOf(text()); }

 private:
  ScratchDirectory scratch_;
};
