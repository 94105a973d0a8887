// The bus calls of a hardcopy transfer, made straight on a back end: reset,
// DCL, the format query and its reply, "hardcopy start", then chunks of
// 2000 bytes until a chunk ends otherwise than by its count alone.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "backends/backend.h"
#include "runtime/text.h"

// Helpers of the VXI-11 tests, apart from those of other tests.
namespace vxi11test {

inline constexpr DeviceAddress QVX_INSTRUMENT = {1, -1};
inline constexpr TextView FORMAT_QUERY = "header off;:verbose on;:hardcopy:format?\r\n";

enum class RunStep { RESET, CLEAR, QUERY, REPLY, START, CHUNK, DONE };

struct Chunk {
  size_t stored;
  int termination;
  bool operator==(const Chunk&) const = default;
};

struct HardcopyRun {
  RunStep failedAt = RunStep::DONE;  // DONE: nothing failed
  int error = 0;                     // the failing step's adapter error number
  Text format;
  int formatTermination = 0;
  std::vector<Chunk> chunks;
  Text image;
};

HardcopyRun runHardcopy(BusBackend& bus);

// The image of image=N: byte i is i mod 256.
Text countingImage(size_t size);

}  // namespace vxi11test
