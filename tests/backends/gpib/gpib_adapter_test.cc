// QVX_INTERFACE=gpib:N through the bus adapter's seven operations, with
// QVX_GPIB_LIBRARY pointing the loader at the stand-in libgpib.so.0 (or at
// no library at all).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "bus/bus_fixture.h"
#include "support/host_files.h"
#include "support/same_trace.h"

namespace {

class GpibAdapterTest : public BusTest {
 protected:
  void TearDown() override {
    unsetenv("QVX_GPIB_LIBRARY");
    unsetenv("QVX_GPIB_STANDIN");
    BusTest::TearDown();
  }

  // QVX_INTERFACE and QVX_TIMEOUT unset, so board 0 with its default
  // time-out, and libgpib.so.0 from libraryPath.
  void useGpib(const char* libraryPath, const std::string& standinOptions = "") {
    setenv("QVX_GPIB_LIBRARY", libraryPath, 1);
    const std::string config = "trace=" + tracePath + (standinOptions.empty() ? "" : ",") +
                               standinOptions;
    setenv("QVX_GPIB_STANDIN", config.c_str(), 1);
    useSetting(nullptr, nullptr);
  }

  // The transfer's bus work, as the program does it, with its bus trace.
  struct TracedTransfer : Transfer {
    Text trace;
  };

  TracedTransfer tracedTransfer() {
    TracedTransfer t{transfer(), {}};
    EXPECT_EQ(t.failedAt, "");
    t.trace = readHostFile(tracePath);
    std::remove(tracePath.c_str());
    return t;
  }
};

TEST_F(GpibAdapterTest, TheDefaultInterfaceIsBoardZeroAndRunsAsTheSimulatedOneDoes) {
  useSim("image=4001", nullptr);
  const TracedTransfer viaSim = tracedTransfer();
  useGpib(QVX_GPIB_STANDIN_LIBRARY, "image=4001");
  const TracedTransfer viaGpib = tracedTransfer();

  EXPECT_EQ(viaGpib.reply.bytes, "BMP\n");
  EXPECT_EQ(viaGpib.reply.reason, BUS_TERM_EOI);
  ASSERT_EQ(viaGpib.chunks.size(), 3u);
  const int16_t reasons[] = {BUS_TERM_COUNT, BUS_TERM_COUNT, BUS_TERM_EOI};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(viaGpib.chunks[i].reason, reasons[i]) << "chunk " << i;
    EXPECT_EQ(viaGpib.chunks[i].bytes, viaSim.chunks[i].bytes) << "chunk " << i;
  }
  EXPECT_EQ(viaGpib.chunks[2].bytes, "\xA0");  // byte 4000 is 4000 mod 256
  EXPECT_TRUE(sameTrace(viaGpib.trace, viaSim.trace));
}

TEST_F(GpibAdapterTest, AMissingLibraryFailsTheFirstOperationWithItsWords) {
  useGpib((dir + "/libgpib.so.0").c_str());
  std::string words;
  EXPECT_EQ(capturedStderr([&] { words = busReset(7); }), "");
  EXPECT_EQ(code(), busCode(BUS_E_SELECT));
  // QVX_INTERFACE is not set here: the words name the default tried.
  EXPECT_EQ(words.rfind("QVX_INTERFACE is not set, so the default gpib:0 was tried: ", 0), 0u)
      << words;
  EXPECT_NE(words.find("build linux-gpib from its source"), std::string::npos) << words;
  EXPECT_EQ(words.find('\n'), std::string::npos) << words;
}

TEST_F(GpibAdapterTest, ABoardThatIsNotSystemControllerFailsTheResetQuietly) {
  useGpib(QVX_GPIB_STANDIN_LIBRARY, "fault=not-controller");
  EXPECT_EQ(capturedStderr([] { busReset(7); }), "");
  EXPECT_EQ(code(), busCode(BUS_E_NOT_CONTROLLER));
}

}  // namespace
