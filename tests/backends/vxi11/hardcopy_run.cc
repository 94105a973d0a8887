#include "backends/vxi11/hardcopy_run.h"

namespace vxi11test {

namespace {

constexpr size_t REPLY_MAX_COUNT = 80;
constexpr size_t CHUNK_MAX_COUNT = 2000;
constexpr int COUNT_ONLY = 1;
// Chunks beyond this mean that the run does not end.
constexpr size_t MOST_CHUNKS = 1000;

}  // namespace

HardcopyRun runHardcopy(BusBackend& bus) {
  HardcopyRun run;
  const EnterRules rules = {true, false, '\n'};
  const auto failed = [&run](RunStep step, int error) {
    run.failedAt = step;
    run.error = error;
    return error != 0;
  };
  if (failed(RunStep::RESET, bus.reset())) return run;
  if (failed(RunStep::CLEAR, bus.clearAll())) return run;
  if (failed(RunStep::QUERY, bus.output(QVX_INSTRUMENT, FORMAT_QUERY, true))) return run;
  run.format.assign(REPLY_MAX_COUNT, ' ');
  size_t stored = 0;
  if (failed(RunStep::REPLY, bus.enter(QVX_INSTRUMENT, run.format.data(), REPLY_MAX_COUNT,
                                               rules, stored, run.formatTermination)))
    return run;
  run.format.resize(stored);
  if (failed(RunStep::START, bus.output(QVX_INSTRUMENT, "hardcopy start\r\n", true)))
    return run;
  int termination = COUNT_ONLY;
  while (termination == COUNT_ONLY && run.chunks.size() < MOST_CHUNKS) {
    Text chunk(CHUNK_MAX_COUNT + 1, ' ');
    if (failed(RunStep::CHUNK, bus.enter(QVX_INSTRUMENT, chunk.data(), CHUNK_MAX_COUNT, rules,
                                          stored, termination)))
      return run;
    run.image.append(chunk, 0, stored);
    run.chunks.push_back({stored, termination});
  }
  run.failedAt = RunStep::DONE;
  return run;
}

Text countingImage(size_t size) {
  Text image(size, '\0');
  for (size_t i = 0; i < size; ++i) image[i] = static_cast<char>(i % 256);
  return image;
}

}  // namespace vxi11test
