#include "bus_fixture.h"

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "support/captured_stderr.h"
#include "support/host_files.h"

namespace {

// reset, clear, match and eoi
constexpr size_t SET_UP_STEPS = 4;

}  // namespace

void BusTest::SetUp() {
  busRegisterErrorState(state.busErrorCode, state.busErrorText, state.busErrorSource,
                        state.busLastError);
  busAdapterShutdown();
}

void BusTest::TearDown() {
  busAdapterShutdown();
  unsetenv("QVX_INTERFACE");
  unsetenv("QVX_TIMEOUT");
}

void BusTest::useSetting(const char* interface, const char* timeout) {
  if (interface != nullptr)
    setenv("QVX_INTERFACE", interface, 1);
  else
    unsetenv("QVX_INTERFACE");
  if (timeout != nullptr)
    setenv("QVX_TIMEOUT", timeout, 1);
  else
    unsetenv("QVX_TIMEOUT");
  busAdapterShutdown();
}

void BusTest::useSim(const std::string& options, const char* timeout) {
  const std::string setting = "sim:trace=" + tracePath + (options.empty() ? "" : "," + options);
  useSetting(setting.c_str(), timeout);
}

std::vector<std::string> BusTest::traceLines() const { return linesOf(readHostFile(tracePath)); }

std::string BusTest::capturedStderr(const std::function<void()>& body) {
  return capturedStandardError(dir + "/stderr", body);
}

void BusTest::send(TextView command, int32_t address) {
  busOutputString(address, Text(command), static_cast<int16_t>(command.size()));
}

BusTest::Input BusTest::enter(int16_t maxCount, size_t bufferLength, int32_t address) {
  Text buffer(bufferLength, ' ');
  int16_t actual = 0;
  std::string words = busEnterString(address, buffer, maxCount, actual);
  Input input{buffer.substr(0, static_cast<size_t>(actual)), 0, std::move(words)};
  if (code() == 0.0f) busTerminationReason(7, input.reason);
  return input;
}

std::vector<BusTest::Input> BusTest::readChunks(int16_t chunk, size_t maxChunks) {
  std::vector<Input> chunks;
  do {
    chunks.push_back(enter(chunk, static_cast<size_t>(chunk) + 1));
  } while (code() == 0.0f && chunks.back().reason == BUS_TERM_COUNT && chunks.size() < maxChunks);
  return chunks;
}

BusTest::Transfer BusTest::runSteps(size_t count) {
  Transfer t;
  const std::pair<const char*, std::function<void()>> steps[] = {
      {"reset", [] { busReset(7); }},
      {"clear", [] { busClear(7); }},
      {"match", [] { busSetMatch(7, "\n", 0); }},
      {"eoi", [] { busSetEoi(7, 1); }},
      {"query", [this] { send("header off;:verbose on;:hardcopy:format?"); }},
      {"reply", [&] { t.reply = enter(80); }},
      {"start", [this] { send("hardcopy start"); }},
      {"chunks", [&] { t.chunks = readChunks(); }},
  };
  for (const auto& [name, step] : steps) {
    if (count-- == 0) break;
    step();
    if (code() != 0.0f) {
      t.failedAt = name;
      break;
    }
  }
  return t;
}

BusTest::Transfer BusTest::transfer() { return runSteps(SIZE_MAX); }

void BusTest::setUp() { ASSERT_EQ(runSteps(SET_UP_STEPS).failedAt, ""); }
