#include "bus_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

void BusTest::SetUp() {
  std::string pattern = ::testing::TempDir() + "bus_test_XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir = pattern;
  tracePath = dir + "/trace";
  busRegisterErrorState(state.busErrorCode, state.busErrorText, state.busErrorSource,
                        state.busLastError);
  busAdapterRestart();
}

void BusTest::TearDown() {
  busAdapterRestart();
  unsetenv("QVX_INTERFACE");
  unsetenv("QVX_TIMEOUT");
  std::filesystem::remove_all(dir);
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
  busAdapterRestart();
}

void BusTest::useSim(const std::string& options, const char* timeout) {
  const std::string setting = "sim:trace=" + tracePath + (options.empty() ? "" : "," + options);
  useSetting(setting.c_str(), timeout);
}

std::vector<std::string> BusTest::traceLines() const {
  std::ifstream in(tracePath);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string BusTest::capturedStderr(const std::function<void()>& body) {
  const std::string path = dir + "/stderr";
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int saved = dup(STDERR_FILENO);
  dup2(file, STDERR_FILENO);
  close(file);
  body();
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void BusTest::setUp() {
  busReset(7);
  ASSERT_EQ(code(), 0.0f);
  busClear(7);
  ASSERT_EQ(code(), 0.0f);
  busSetMatch(7, "\n", 0);
  ASSERT_EQ(code(), 0.0f);
  busSetEoi(7, 1);
  ASSERT_EQ(code(), 0.0f);
}

void BusTest::send(TextView command, int32_t address) {
  busOutputString(address, Text(command), static_cast<int16_t>(command.size()));
}

BusTest::Input BusTest::enter(int16_t maxCount, size_t bufferLength, int32_t address) {
  Text buffer(bufferLength, ' ');
  int16_t actual = 0;
  busEnterString(address, buffer, maxCount, actual);
  Input input{buffer.substr(0, static_cast<size_t>(actual)), 0};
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
