// The bus calls of a hardcopy transfer, made straight on a back end: reset,
// DCL, the format query and its reply, "hardcopy start", then chunks of
// 2000 bytes until a chunk ends otherwise than by its count alone.
//
// Every step is made even after one has failed, so that two back ends can be
// compared on how they go on failing; failedAt and error name the first
// failure, where the program itself would stop.
#pragma once

#include <cstddef>
#include <ostream>
#include <vector>

#include "backends/backend.h"
#include "runtime/text.h"

inline constexpr DeviceAddress QVX_INSTRUMENT = {1, -1};
inline constexpr EnterRules PROGRAM_RULES = {true, false, '\n'};  // EOI on, matching off
inline constexpr TextView FORMAT_QUERY = "header off;:verbose on;:hardcopy:format?\r\n";
inline constexpr TextView HARDCOPY_START = "hardcopy start\r\n";

// One input into a buffer of blanks.
struct Exchange {
  int result = -1;
  Text bytes;
  int termination = -1;
  bool restKept = false;  // the buffer beyond the stored bytes is unchanged
  bool operator==(const Exchange&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Exchange& e);

Exchange exchange(BusBackend& bus, size_t count, size_t bufferLength,
                  const EnterRules& rules = PROGRAM_RULES, DeviceAddress device = QVX_INSTRUMENT);

enum class RunStep { RESET, CLEAR, QUERY, REPLY, START, CHUNK, DONE };

struct Chunk {
  size_t stored;
  int termination;
  bool operator==(const Chunk&) const = default;
};

struct HardcopyRun {
  RunStep failedAt = RunStep::DONE;  // DONE: nothing failed
  int error = 0;                     // the failing step's adapter error number
  std::vector<int> results;          // of every step in order, one a chunk
  Text format;
  int formatTermination = 0;
  std::vector<Chunk> chunks;         // every chunk's input, a failed one included
  Text image;                        // every byte that the chunks stored
  bool buffersKept = true;           // no input wrote past the bytes it stored
  bool operator==(const HardcopyRun&) const = default;
};

// GO_ON makes every step after a failure too; STOP ends the run at the
// first failure, as the program does.
enum class AfterFailure { GO_ON, STOP };

HardcopyRun runHardcopy(BusBackend& bus, AfterFailure after = AfterFailure::GO_ON);
