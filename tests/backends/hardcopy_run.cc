#include "backends/hardcopy_run.h"

#include "backends/bus_codes.h"

namespace {

constexpr size_t REPLY_MAX_COUNT = 80;
constexpr size_t REPLY_BUFFER_LENGTH = 200;
constexpr size_t CHUNK_MAX_COUNT = 2000;
// Chunks beyond this mean that the run does not end.
constexpr size_t MOST_CHUNKS = 1000;

void record(HardcopyRun& run, RunStep step, const BusOutcome& outcome) {
  const int result = outcome.backendNumber();
  run.results.push_back(result);
  if (result != BUS_OK && run.failedAt == RunStep::DONE) {
    run.failedAt = step;
    run.error = result;
  }
}

void recordInput(HardcopyRun& run, RunStep step, const Exchange& input) {
  record(run, step, input.result);
  run.buffersKept = run.buffersKept && input.restKept;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Exchange& e) {
  return out << "{result " << e.result << ", " << e.bytes.size() << " bytes, termination "
             << e.termination << (e.restKept ? "" : ", buffer overwritten") << "}";
}

Exchange exchange(BusBackend& bus, size_t count, size_t bufferLength, const EnterRules& rules,
                  DeviceAddress device) {
  Text buffer(bufferLength, ' ');
  Exchange e;
  const EnterResult r = bus.enter(device, buffer.data(), count, rules);
  e.result = r.outcome.backendNumber();
  e.termination = r.termination;
  e.bytes = buffer.substr(0, r.stored);
  e.restKept = buffer.find_first_not_of(' ', r.stored) == Text::npos;
  return e;
}

HardcopyRun runHardcopy(BusBackend& bus, AfterFailure after) {
  HardcopyRun run;
  const auto stopped = [&] { return after == AfterFailure::STOP && run.failedAt != RunStep::DONE; };
  record(run, RunStep::RESET, bus.reset());
  if (!stopped()) record(run, RunStep::CLEAR, bus.clearAll());
  if (!stopped()) record(run, RunStep::QUERY, bus.output(QVX_INSTRUMENT, FORMAT_QUERY, true));
  if (stopped()) return run;
  const Exchange reply = exchange(bus, REPLY_MAX_COUNT, REPLY_BUFFER_LENGTH);
  recordInput(run, RunStep::REPLY, reply);
  run.format = reply.bytes;
  run.formatTermination = reply.termination;
  if (!stopped()) record(run, RunStep::START, bus.output(QVX_INSTRUMENT, HARDCOPY_START, true));
  while (!stopped() && run.chunks.size() < MOST_CHUNKS) {
    const Exchange chunk = exchange(bus, CHUNK_MAX_COUNT, CHUNK_MAX_COUNT + 1);
    recordInput(run, RunStep::CHUNK, chunk);
    run.image += chunk.bytes;
    run.chunks.push_back({chunk.bytes.size(), chunk.termination});
    if (chunk.result != BUS_OK || chunk.termination != BUS_TERM_COUNT) break;
  }
  return run;
}
