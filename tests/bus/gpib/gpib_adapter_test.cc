// QVX_INTERFACE=gpib:N through the bus adapter's seven operations, with
// QVX_GPIB_LIBRARY pointing the loader at the stand-in libgpib.so.0 (or at
// no library at all).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <vector>

#include "bus/adapter.h"
#include "bus/error_state.h"
#include "scratch_directory.h"

namespace {

constexpr int32_t SELECT_CODE = 7;
constexpr int32_t INSTRUMENT = 701;

// Standard error, caught in a file while it lives.
class CaughtStandardError {
 public:
  explicit CaughtStandardError(const std::string& path) : path_(path) {
    saved_ = dup(STDERR_FILENO);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~CaughtStandardError() { release(); }
  Text text() {
    release();
    return readFile(path_);
  }

 private:
  void release() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

// What the transfer sees: the error code after each operation, the reply,
// the image and the termination reason of every chunk.
struct Transfer {
  std::vector<float> codes;
  Text reply;
  Text image;
  std::vector<int16_t> reasons;
  bool operator==(const Transfer&) const = default;
};

class GpibAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.made());
    busRegisterErrorState(state_.busErrorCode, state_.busErrorText, state_.busErrorSource,
                          state_.busLastError);
  }
  void TearDown() override {
    for (const char* name :
         {"QVX_INTERFACE", "QVX_TIMEOUT", "QVX_GPIB_LIBRARY", "QVX_GPIB_STANDIN"})
      unsetenv(name);
    busAdapterRestart();
  }

  std::string path(const std::string& name) const { return scratch_.path(name); }

  // A fresh adapter under these settings; an empty value leaves one unset.
  void restart(const std::string& interface, const std::string& library,
               const std::string& standin = "") {
    const std::pair<const char*, const std::string*> settings[] = {{"QVX_INTERFACE", &interface},
                                                                   {"QVX_GPIB_LIBRARY", &library},
                                                                   {"QVX_GPIB_STANDIN", &standin}};
    for (const auto& [name, value] : settings) {
      if (value->empty())
        unsetenv(name);
      else
        setenv(name, value->c_str(), 1);
    }
    busAdapterRestart();
  }

  void note(Transfer& run) { run.codes.push_back(state_.busErrorCode); }

  Transfer transfer() {
    Transfer run;
    busReset(SELECT_CODE);
    note(run);
    busClear(SELECT_CODE);
    note(run);
    busSetMatch(SELECT_CODE, "\n", 0);
    note(run);
    busSetEoi(SELECT_CODE, 1);
    note(run);
    const Text query = "header off;:verbose on;:hardcopy:format?";
    busOutputString(INSTRUMENT, query, static_cast<int16_t>(query.size()));
    note(run);
    Text reply(200, ' ');
    int16_t count = 0;
    busEnterString(INSTRUMENT, reply, 80, count);
    note(run);
    run.reply = reply.substr(0, static_cast<size_t>(count));
    const Text start = "hardcopy start";
    busOutputString(INSTRUMENT, start, static_cast<int16_t>(start.size()));
    note(run);
    for (int chunk = 0; chunk < 100 && state_.busErrorCode == NO_BUS_ERROR; ++chunk) {
      Text buffer(2001, ' ');
      busEnterString(INSTRUMENT, buffer, 2000, count);
      note(run);
      run.image += buffer.substr(0, static_cast<size_t>(count));
      int16_t reason = 0;
      busTerminationReason(SELECT_CODE, reason);
      note(run);
      run.reasons.push_back(reason);
      if (reason != BUS_TERM_COUNT) break;
    }
    return run;
  }

  ScratchDirectory scratch_;
  BusErrorState state_;
};

TEST_F(GpibAdapterTest, TheDefaultInterfaceIsBoardZeroAndRunsAsTheSimulatedOneDoes) {
  restart("sim:image=4001,trace=" + path("sim"), "");
  const Transfer viaSim = transfer();
  restart("", QVX_GPIB_STANDIN_LIBRARY, "image=4001,trace=" + path("gpib"));
  const Transfer viaGpib = transfer();

  EXPECT_EQ(viaGpib, viaSim);
  EXPECT_EQ(readFile(path("gpib")), readFile(path("sim")));
  EXPECT_EQ(viaGpib.codes, std::vector<float>(viaGpib.codes.size(), NO_BUS_ERROR));
  EXPECT_EQ(viaGpib.reply, "BMP\n");
  EXPECT_EQ(viaGpib.image.size(), 4001u);
  EXPECT_EQ(viaGpib.reasons, (std::vector<int16_t>{1, 1, 4}));
}

TEST_F(GpibAdapterTest, AMissingLibraryFailsTheFirstOperationWithOneLineOnStandardError) {
  restart("gpib:0", path("libgpib.so.0"));
  CaughtStandardError caught(path("stderr"));
  busReset(SELECT_CODE);
  const Text line = caught.text();
  EXPECT_EQ(state_.busErrorCode, 100002.0f);
  EXPECT_EQ(line.rfind("cpy-qvx: QVX_INTERFACE=gpib:0: ", 0), 0u) << line;
  EXPECT_NE(line.find("install linux-gpib"), Text::npos) << line;
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
}

TEST_F(GpibAdapterTest, ABoardThatIsNotSystemControllerFailsTheReset) {
  restart("gpib:0", QVX_GPIB_STANDIN_LIBRARY, "fault=not-controller,trace=" + path("gpib"));
  CaughtStandardError caught(path("stderr"));
  busReset(SELECT_CODE);
  EXPECT_EQ(state_.busErrorCode, 100005.0f);
  EXPECT_EQ(caught.text(), "");
}

}  // namespace
