#include "backends/sim/qvx_instrument.h"

#include <gtest/gtest.h>

#include "backends/sim/screen_picture.h"

namespace {

constexpr unsigned char LISTEN_1 = 0x21;
constexpr unsigned char TALK_1 = 0x41;
constexpr unsigned char SPE = 0x18;
constexpr unsigned char SPD = 0x19;

struct Drained {
  Text bytes;
  bool eoiOnLast = false;
};

// Sends a message with EOI on its last byte, then takes everything queued.
Drained exchange(QvxInstrument& instrument, TextView message) {
  instrument.command(LISTEN_1);
  instrument.listen(message.data(), message.size(), true);
  instrument.command(TALK_1);
  Drained drained;
  char block[64];
  bool eoi = false;
  while (size_t n = instrument.talk(block, sizeof block, -1, eoi)) {
    drained.bytes.append(block, n);
    drained.eoiOnLast = eoi;
  }
  return drained;
}

struct ExchangeCase {
  const char* message;
  const char* answer;
};

TEST(QvxInstrument, AnswersItsQueries) {
  const ExchangeCase cases[] = {
      {"header off;:verbose on;:hardcopy:format?\r\n", "BMP\n"},
      {"hard:form?\n", ":HARDCOPY:FORMAT BMP\n"},
      {"verb off;hard:form?\n", ":HARD:FORM BMP\n"},
      {"HEAD OFF;*IDN?\n", "QVX,SIMULATED,0,1.0\n"},
      {"*idn?", "QVX,SIMULATED,0,1.0\n"},  // ended by EOI alone
      {"HEAD 0;HEAD?;VERB?\n", "0;1\n"},
      {"head off;hard:form?;*rst;:hard:form?\n", "BMP;:HARDCOPY:FORMAT BMP\n"},
      {"head off;hard:form?;hard:form?\n", "BMP\n"},  // the second is HARD:HARD:FORM?
      {"HARDC:FORM?\n", ""},
      {"HEAD MAYBE;*ESR?\n", "32\n"},  // a command error
      {"*IDN\n", ""},
  };
  for (const ExchangeCase& c : cases) {
    QvxInstrument instrument(InstrumentSetup{});
    const Drained drained = exchange(instrument, c.message);
    EXPECT_EQ(drained.bytes, c.answer) << "message: " << c.message;
    EXPECT_EQ(drained.eoiOnLast, !drained.bytes.empty()) << "message: " << c.message;
  }
}

TEST(QvxInstrument, HardcopyStartSendsTheImageWithEoiOnItsLastByte) {
  for (const char* message : {"hardcopy start\r\n", "HARDcopy:STARt\n", "HARD STAR\n"}) {
    InstrumentSetup setup;
    setup.imageSize = 5;
    QvxInstrument instrument(setup);
    const Drained drained = exchange(instrument, message);
    EXPECT_EQ(drained.bytes, Text("\x00\x01\x02\x03\x04", 5)) << message;
    EXPECT_TRUE(drained.eoiOnLast) << message;
  }
}

// An input that ends at a match byte takes the picture up to and with its
// first such byte, however far in, and not one byte more: the rest is still
// the instrument's and comes first in the next input.
TEST(QvxInstrument, OutputUpToAStopByteLeavesTheRestQueued) {
  const Text picture = screenPictureBmp();
  struct StopCase {
    int stopByte;
    size_t max;
  };
  const int rare = 3;  // first found far into the picture, past any small block
  ASSERT_GT(picture.find(static_cast<char>(rare)), 16384u);
  const StopCase cases[] = {{rare, 40000}, {rare, 100}, {'B', 100}, {-1, 100}};
  for (const StopCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "stop " << c.stopByte << " max " << c.max);
    QvxInstrument instrument(InstrumentSetup{});
    instrument.command(LISTEN_1);
    instrument.listen("hardcopy start\n", 15, false);
    instrument.command(TALK_1);
    Text out(c.max + 16, '.');
    bool eoi = true;
    const size_t n = instrument.talk(out.data(), c.max, c.stopByte, eoi);
    const size_t stop =
        c.stopByte < 0 ? Text::npos : picture.find(static_cast<char>(c.stopByte));
    const size_t expected = stop < c.max ? stop + 1 : c.max;
    EXPECT_EQ(n, expected);
    EXPECT_EQ(out.substr(0, n), picture.substr(0, expected));
    EXPECT_EQ(out.substr(n), Text(out.size() - n, '.'));
    EXPECT_FALSE(eoi);
    char next = 0;
    ASSERT_EQ(instrument.talk(&next, 1, -1, eoi), 1u);
    EXPECT_EQ(next, picture[expected]);
  }
}

TEST(QvxInstrument, SerialPollGivesTheStatusByte) {
  QvxInstrument instrument(InstrumentSetup{});
  instrument.command(LISTEN_1);
  instrument.listen("*IDN?\n", 6, false);
  instrument.command(SPE);
  instrument.command(TALK_1);
  char byte = 0;
  bool eoi = true;
  ASSERT_EQ(instrument.talk(&byte, 1, -1, eoi), 1u);
  EXPECT_EQ(byte, 0x10);  // message available
  instrument.command(SPD);
  ASSERT_EQ(instrument.talk(&byte, 1, -1, eoi), 1u);
  EXPECT_EQ(byte, 'Q');
}

TEST(QvxInstrument, OnlyItsOwnAddressesAddressIt) {
  QvxInstrument instrument(InstrumentSetup{});
  instrument.command(0x22);  // listen 2
  EXPECT_FALSE(instrument.listening());
  instrument.command(LISTEN_1);
  EXPECT_TRUE(instrument.listening());
  instrument.command(0x3F);  // UNL
  EXPECT_FALSE(instrument.listening());
  instrument.command(TALK_1);
  EXPECT_TRUE(instrument.talking());
  instrument.command(0x5E);  // another talker
  EXPECT_FALSE(instrument.talking());
}

TEST(QvxInstrument, AnOverlongMessageIsDroppedNotKept) {
  QvxInstrument instrument(InstrumentSetup{});
  const Text flood(200 * 1024, 'A');
  instrument.command(LISTEN_1);
  instrument.listen(flood.data(), flood.size(), false);
  EXPECT_EQ(exchange(instrument, "\n").bytes, "");
  EXPECT_EQ(exchange(instrument, "*ESR?\n").bytes, "32\n");
}

}  // namespace
