// A fixture for driving the bus adapter in-process against the simulated
// instrument, with its trace in a scratch directory.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bus/adapter.h"
#include "bus/error_state.h"
#include "harness/scratch_directory.h"
#include "runtime/text.h"

// The value of busErrorCode after adapter error k.
inline float busCode(int k) { return k == BUS_OK ? 0.0f : 100000.0f + static_cast<float>(k); }

class BusTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // QVX_INTERFACE=sim:trace=<dir>/trace[,options]; QVX_TIMEOUT as given
  // (nullptr: unset). The adapter starts afresh.
  void useSim(const std::string& options = "", const char* timeout = "0.05");
  void useSetting(const char* interface, const char* timeout);

  float code() const { return state.busErrorCode; }
  std::vector<std::string> traceLines() const;
  // Runs body with standard error going to a file; gives what it wrote.
  std::string capturedStderr(const std::function<void()>& body);

  void send(TextView command, int32_t address = 701);
  // One input of at most maxCount bytes into a buffer of bufferLength blanks.
  // The reason is asked for only after a successful input, so that code()
  // stays the input's.
  struct Input {
    Text bytes;
    int16_t reason = 0;
    std::string words;  // the input's failure words, "" when it succeeded
  };
  Input enter(int16_t maxCount, size_t bufferLength = 200, int32_t address = 701);
  // Reads chunks as the program does until one ends otherwise than by its
  // count alone (at most maxChunks).
  std::vector<Input> readChunks(int16_t chunk = 2000, size_t maxChunks = 100000);

  // The program's bus steps, as its sequence makes them: reset, clear,
  // matching off, EOI on (its set-up), the format query, the reply,
  // "hardcopy start" and the chunks. The run stops at the first step that
  // fails.
  struct Transfer {
    std::string failedAt;  // that step's name, "" when all passed
    Input reply;
    std::vector<Input> chunks;
  };
  Transfer transfer();
  // The set-up steps alone, each expected to pass.
  void setUp();

  BusErrorState state;
  ScratchDirectory scratch;
  const std::string& dir = scratch.path;
  std::string tracePath = dir + "/trace";

 private:
  Transfer runSteps(size_t count);
};
