// The seven operations against the simulated instrument.
#include <numeric>

#include "bus_fixture.h"
#include "support/counting_image.h"

namespace {

enum class Op { RESET, CLEAR, SET_MATCH, SET_EOI, OUTPUT, ENTER, TERMINATION };

std::string run(Op op, int32_t address) {
  Text buffer(10, ' ');
  int16_t count = 0;
  switch (op) {
    case Op::RESET: return busReset(address);
    case Op::CLEAR: return busClear(address);
    case Op::SET_MATCH: return busSetMatch(address, "\n", 0);
    case Op::SET_EOI: return busSetEoi(address, 1);
    case Op::OUTPUT: return busOutputString(address, "*IDN?", 5);
    case Op::ENTER: return busEnterString(address, buffer, 10, count);
    case Op::TERMINATION: return busTerminationReason(address, count);
  }
  return "";
}

struct AddressCase {
  Op op;
  int32_t address;
  int expected;
};

const AddressCase ADDRESS_CASES[] = {
    // Not addresses at all.
    {Op::RESET, 0, BUS_E_SELECT},
    {Op::CLEAR, -7, BUS_E_SELECT},
    {Op::OUTPUT, 6553600, BUS_E_SELECT},
    {Op::ENTER, 6553599, BUS_E_SELECT},
    // Select codes outside 1 to 16, or with no interface.
    {Op::RESET, 17, BUS_E_SELECT},
    {Op::RESET, 8, BUS_E_SELECT},
    {Op::SET_EOI, 1, BUS_E_SELECT},
    {Op::OUTPUT, 801, BUS_E_SELECT},
    {Op::CLEAR, 1701, BUS_E_SELECT},
    // Primary and secondary addresses.
    {Op::CLEAR, 732, BUS_E_SELECT},
    {Op::OUTPUT, 730, BUS_E_SELECT},  // the interface's own address
    {Op::CLEAR, 70132, BUS_E_SELECT},
    {Op::CLEAR, 70131, BUS_OK},
    {Op::OUTPUT, 70101, BUS_OK},
    {Op::OUTPUT, 731, BUS_E_TIMEOUT},  // a valid address where nobody listens
    // A device address where a select code alone is wanted.
    {Op::RESET, 701, BUS_E_SELECT},
    {Op::SET_MATCH, 701, BUS_E_SELECT},
    {Op::SET_EOI, 701, BUS_E_SELECT},
    {Op::TERMINATION, 701, BUS_E_SELECT},
    // What the program passes.
    {Op::RESET, 7, BUS_OK},
    {Op::CLEAR, 7, BUS_OK},
    {Op::CLEAR, 701, BUS_OK},
    {Op::SET_MATCH, 7, BUS_OK},
    {Op::SET_EOI, 7, BUS_OK},
    {Op::OUTPUT, 701, BUS_OK},
    {Op::TERMINATION, 7, BUS_OK},
};

TEST_F(BusTest, AddressRules) {
  for (const AddressCase& c : ADDRESS_CASES) {
    SCOPED_TRACE(testing::Message() << "operation " << static_cast<int>(c.op) << " at "
                                    << c.address);
    useSim();
    run(c.op, c.address);
    EXPECT_EQ(code(), busCode(c.expected));
  }
}

TEST_F(BusTest, TerminationReasonIsZeroAfterItsOwnFailure) {
  useSim();
  int16_t reason = 99;
  busTerminationReason(701, reason);
  EXPECT_EQ(code(), busCode(BUS_E_SELECT));
  EXPECT_EQ(reason, 0);
}

struct ImageCase {
  uint64_t size;
  int16_t chunk;
  std::vector<int16_t> reasons;
};

std::vector<int16_t> countsThen(size_t counts, int16_t last) {
  std::vector<int16_t> reasons(counts, BUS_TERM_COUNT);
  reasons.push_back(last);
  return reasons;
}

TEST_F(BusTest, ImagesInChunksLoseAndGainNoByte) {
  const ImageCase cases[] = {
      {1, 2000, {4}},
      {4000, 2000, {1, 5}},  // no third read: the second ends with count and EOI
      {4001, 2000, {1, 1, 4}},
      {10007, 333, countsThen(30, 4)},
      {100000, 2000, countsThen(49, 5)},
  };
  for (const ImageCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes in chunks of " << c.chunk);
    useSim("image=" + std::to_string(c.size));
    setUp();
    send("hardcopy start");
    const auto chunks = readChunks(c.chunk);
    ASSERT_EQ(code(), 0.0f);
    std::vector<int16_t> reasons;
    Text image;
    for (const auto& chunk : chunks) {
      reasons.push_back(chunk.reason);
      image += chunk.bytes;
    }
    EXPECT_EQ(reasons, c.reasons);
    EXPECT_TRUE(image == countingImage(c.size)) << "image of " << image.size() << " bytes differs";
  }
}

TEST_F(BusTest, LongFormatReplyGivesItsFirst80BytesAndTheImageStillArrivesWhole) {
  const Text format(100, 'F');
  useSim("image=3000,format=" + format);
  setUp();
  send("header off;:verbose on;:hardcopy:format?");
  const auto reply = enter(80);
  EXPECT_EQ(reply.bytes, Text(80, 'F'));
  EXPECT_EQ(reply.reason, BUS_TERM_COUNT);
  // The rest of the reply goes with the next program message.
  send("hardcopy start");
  const auto chunks = readChunks();
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].bytes.substr(0, 3), Text("\x00\x01\x02", 3));
  EXPECT_EQ(chunks[1].reason, BUS_TERM_EOI);
}

std::vector<std::string> outputLines(TextView bytes) {
  std::vector<std::string> lines;
  static constexpr char HEX[] = "0123456789ABCDEF";
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    lines.push_back(std::string("OUT ") + HEX[byte >> 4] + HEX[byte & 0xF] +
                    (i + 1 == bytes.size() ? " EOI" : ""));
  }
  return lines;
}

TEST_F(BusTest, TraceOfResetClearQueryAndReply) {
  useSim();
  setUp();
  send("header off;:verbose on;:hardcopy:format?");
  const auto reply = enter(80);
  EXPECT_EQ(reply.bytes, "BMP\n");
  EXPECT_EQ(reply.reason, BUS_TERM_EOI);

  std::vector<std::string> expected = {"IFC", "REN 1", "ATN 14", "ATN 3F", "ATN 5E", "ATN 21"};
  for (auto& line : outputLines("header off;:verbose on;:hardcopy:format?\r\n"))
    expected.push_back(line);
  for (const char* line : {"ATN 3F", "ATN 3E", "ATN 41", "IN 42", "IN 4D", "IN 50", "IN 0A EOI"})
    expected.push_back(line);
  EXPECT_EQ(traceLines(), expected);
}

TEST_F(BusTest, FirstOperationResetsTheInterfaceAndALaterResetPulsesRen) {
  useSim();
  busClear(7);
  EXPECT_EQ(code(), 0.0f);
  busReset(7);
  EXPECT_EQ(code(), 0.0f);
  const std::vector<std::string> expected = {"IFC", "REN 1", "ATN 14", "IFC", "REN 0", "REN 1"};
  EXPECT_EQ(traceLines(), expected);
}

TEST_F(BusTest, ResetRestoresTheDefaultSettings) {
  useSim();
  setUp();
  busSetEoi(7, 0);
  busReset(7);
  send("*IDN?");
  EXPECT_EQ(traceLines().back(), "OUT 0A EOI");
  // Matching is on again, on line feed, as is EOI: both end the reply.
  EXPECT_EQ(enter(80).reason, BUS_TERM_MATCH | BUS_TERM_EOI);
}

struct EndCase {
  int16_t matchFlag;
  Text matchText;
  int16_t eoiFlag;
  int16_t maxCount;
  std::vector<Text> pieces;
  std::vector<int16_t> reasons;
};

TEST_F(BusTest, InputsEndAtEveryConditionThatHoldsAtTheLastByte) {
  const EndCase cases[] = {
      {0, "\n", 1, 80, {"BMP\n"}, {BUS_TERM_EOI}},
      {1, "\n", 1, 80, {"BMP\n"}, {BUS_TERM_MATCH | BUS_TERM_EOI}},
      {1, "M", 1, 80, {"BM", "P\n"}, {BUS_TERM_MATCH, BUS_TERM_EOI}},
      {1, "\n", 0, 80, {"BMP\n"}, {BUS_TERM_MATCH}},  // EOI is ignored when off
      {0, "\n", 0, 4, {"BMP\n"}, {BUS_TERM_COUNT}},
      {0, "\n", 1, 2, {"BM", "P\n"}, {BUS_TERM_COUNT, BUS_TERM_COUNT | BUS_TERM_EOI}},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "match " << c.matchFlag << " '" << c.matchText << "' eoi "
                                    << c.eoiFlag << " count " << c.maxCount);
    useSim();
    setUp();
    send("head off;hard:form?");
    busSetMatch(7, c.matchText, c.matchFlag);
    busSetEoi(7, c.eoiFlag);
    std::vector<Text> pieces;
    std::vector<int16_t> reasons;
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      const auto input = enter(c.maxCount);
      ASSERT_EQ(code(), 0.0f);
      pieces.push_back(input.bytes);
      reasons.push_back(input.reason);
    }
    EXPECT_EQ(pieces, c.pieces);
    EXPECT_EQ(reasons, c.reasons);
  }
}

TEST_F(BusTest, BytesPastTheMatchCharacterNeverReachTheBuffer) {
  useSim();
  setUp();
  send("head off;hard:form?");
  busSetMatch(7, "M", 1);
  Text buffer(8, 'x');
  int16_t actual = 0;
  busEnterString(701, buffer, 8, actual);
  EXPECT_EQ(actual, 2);
  EXPECT_EQ(buffer, "BMxxxxxx");
}

TEST_F(BusTest, OutputWithEoiOffSendsTheLastByteWithoutIt) {
  useSim();
  setUp();
  busSetEoi(7, 0);
  send("*IDN?");
  EXPECT_EQ(traceLines().back(), "OUT 0A");
}

TEST_F(BusTest, CountZeroAddressesTheDeviceAndTakesNothing) {
  useSim();
  setUp();
  send("head off;hard:form?");
  const size_t before = traceLines().size();
  const auto none = enter(0);
  EXPECT_EQ(code(), 0.0f);
  EXPECT_EQ(none.bytes, "");
  EXPECT_EQ(none.reason, BUS_TERM_COUNT);
  const std::vector<std::string> addressing = {"ATN 3F", "ATN 3E", "ATN 41"};
  const auto lines = traceLines();
  EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()),
            addressing);
  EXPECT_EQ(enter(80).bytes, "BMP\n");
}

TEST_F(BusTest, CountIsTheSmallerOfMaximumAndBufferAndTheRestOfTheBufferIsKept) {
  useSim();
  setUp();
  send("*IDN?");  // "QVX,SIMULATED,0,1.0" and a line feed
  Text small = "......";
  int16_t actual = -1;
  busEnterString(701, small, 2000, actual);
  EXPECT_EQ(actual, 6);
  EXPECT_EQ(small, "QVX,SI");
  Text large(24, '.');
  busEnterString(701, large, 2000, actual);
  EXPECT_EQ(actual, 14);
  EXPECT_EQ(large, "MULATED,0,1.0\n" + Text(10, '.'));
}

TEST_F(BusTest, NegativeCountsAndLengthsAreOutOfRange) {
  useSim();
  setUp();
  const size_t before = traceLines().size();
  Text buffer(10, ' ');
  int16_t actual = 77;
  busEnterString(701, buffer, -1, actual);
  EXPECT_EQ(code(), busCode(BUS_E_RANGE));
  EXPECT_EQ(actual, 77);  // not written
  busOutputString(701, "*IDN?", -1);
  EXPECT_EQ(code(), busCode(BUS_E_RANGE));
  busOutputString(701, "*IDN?", 6);  // past the text
  EXPECT_EQ(code(), busCode(BUS_E_RANGE));
  busSetMatch(7, "", 1);  // no character to match
  EXPECT_EQ(code(), busCode(BUS_E_RANGE));
  EXPECT_EQ(traceLines().size(), before);
}

TEST_F(BusTest, OutputSendsExactlyLengthBytesThenTheEndOfLine) {
  useSim();
  setUp();
  const size_t before = traceLines().size();
  busOutputString(701, "*IDN?;*CLS", 5);
  const auto lines = traceLines();
  std::vector<std::string> sent(lines.begin() + static_cast<long>(before) + 3, lines.end());
  EXPECT_EQ(sent, outputLines("*IDN?\r\n"));
}

TEST_F(BusTest, ASelectCodeAloneNeedsTheInterfaceAddressedAlready) {
  useSim();
  setUp();
  send("head off", 7);
  EXPECT_EQ(code(), busCode(BUS_E_ADDRESSING));
  Text buffer(10, ' ');
  int16_t actual = 0;
  busEnterString(7, buffer, 10, actual);
  EXPECT_EQ(code(), busCode(BUS_E_ADDRESSING));

  send("head off");  // now addressed as talker
  send("hard:form?", 7);
  EXPECT_EQ(code(), 0.0f);
  EXPECT_EQ(enter(2).bytes, "BM");  // now addressed as listener
  EXPECT_EQ(enter(10, 10, 7).bytes, "P\n");
  EXPECT_EQ(code(), 0.0f);
}

TEST_F(BusTest, ANewMessageDiscardsTheRestOfAQueuedAnswer) {
  for (const int16_t readFirst : {int16_t{0}, int16_t{3}}) {
    SCOPED_TRACE(testing::Message() << readFirst << " bytes read first");
    useSim();
    setUp();
    send("*IDN?");
    if (readFirst > 0) {
      EXPECT_EQ(enter(readFirst).bytes, "QVX");
    }
    send("head off;hard:form?");
    const auto reply = enter(80);
    EXPECT_EQ(reply.bytes, "BMP\n");
    EXPECT_EQ(reply.reason, BUS_TERM_EOI);
  }
}

TEST_F(BusTest, DeviceClearEmptiesTheOutputQueue) {
  for (const int32_t address : {7, 701}) {
    SCOPED_TRACE(testing::Message() << "clear at " << address);
    useSim();
    setUp();
    send("*IDN?");
    busClear(address);
    EXPECT_EQ(code(), 0.0f);
    const auto nothing = enter(80);
    EXPECT_EQ(code(), busCode(BUS_E_TIMEOUT));
    EXPECT_EQ(nothing.bytes, "");
    send("head off;hard:form?");
    EXPECT_EQ(enter(80).bytes, "BMP\n");
  }
}

TEST_F(BusTest, SelectedDeviceClearIsSentAfterListenAddressing) {
  useSim();
  setUp();
  const size_t before = traceLines().size();
  busClear(701);
  const auto lines = traceLines();
  const std::vector<std::string> expected = {"ATN 3F", "ATN 5E", "ATN 21", "ATN 04"};
  EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()),
            expected);
}

TEST_F(BusTest, DefaultImageIsTheScreenPicture) {
  useSim();
  setUp();
  send("hardcopy start");
  Text image;
  for (const auto& chunk : readChunks()) image += chunk.bytes;
  ASSERT_EQ(code(), 0.0f);
  ASSERT_GE(image.size(), 54u);
  EXPECT_EQ(image.substr(0, 2), "BM");
  const auto byteAt = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(image[i])); };
  const uint32_t declared = byteAt(2) | byteAt(3) << 8 | byteAt(4) << 16 | byteAt(5) << 24;
  EXPECT_EQ(declared, image.size());
}

TEST_F(BusTest, ALimitedRateStillCarriesEveryByte) {
  useSim("image=3000,rate=100000000");
  setUp();
  send("hardcopy start");
  const auto chunks = readChunks();
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].bytes.size() + chunks[1].bytes.size(), 3000u);
}

}  // namespace
