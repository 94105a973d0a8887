// The message codec: the header's bytes on the wire, and whole messages
// found in a stream however it is cut.
#include <gtest/gtest.h>

#include "backends/hislip/hislip_messages.h"

namespace {

using namespace hislip;

TEST(HislipHeader, IsBigEndianAfterThePrologue) {
  const Text bytes = encodeHeader({DATA_END, RMT_DELIVERED, 0xFFFFFF02u, 0x0102030405ull});
  EXPECT_EQ(bytes, Text("HS\x07\x01\xFF\xFF\xFF\x02\x00\x00\x00\x01\x02\x03\x04\x05", 16));
  const auto decoded = decodeHeader(bytes.data());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->type, DATA_END);
  EXPECT_EQ(decoded->control, RMT_DELIVERED);
  EXPECT_EQ(decoded->parameter, 0xFFFFFF02u);
  EXPECT_EQ(decoded->payloadLength, 0x0102030405ull);
  EXPECT_FALSE(decodeHeader("SH\x07\x01\xFF\xFF\xFF\x02\x00\x00\x00\x00\x00\x00\x00\x00"));
}

TEST(HislipMessageReader, FindsWholeMessagesHoweverTheStreamIsCut) {
  const Text stream = encodeMessage(INITIALIZE, 0, initializeParameter(PROTOCOL_1_0, 0x5158),
                                    "hislip0") +
                      encodeMessage(DATA, 0, FIRST_MESSAGE_ID, "") +
                      encodeMessage(DATA_END, 0, FIRST_MESSAGE_ID + 2, "*IDN?\n");
  for (const size_t piece : {1, 5, 16, 17, 100}) {
    SCOPED_TRACE(piece);
    MessageReader reader(64);
    std::vector<Message> found;
    for (size_t at = 0; at < stream.size(); at += piece) {
      reader.feed(stream.data() + at, std::min(piece, stream.size() - at));
      Message message;
      while (reader.next(message) == MessageReader::Result::MESSAGE) found.push_back(message);
    }
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].header.parameter, 0x01005158u);
    EXPECT_EQ(found[0].payload, "hislip0");
    EXPECT_EQ(found[1].payload, "");
    EXPECT_EQ(found[2].header.type, DATA_END);
    EXPECT_EQ(found[2].payload, "*IDN?\n");
  }
}

TEST(HislipMessageReader, RefusesABadPrologueAndAPayloadPastTheBound) {
  Message message;
  MessageReader bad(64);
  bad.feed("XS\x06\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 16);
  EXPECT_EQ(bad.next(message), MessageReader::Result::BAD_HEADER);
  MessageReader bounded(64);
  const Text large = encodeHeader({DATA, 0, 0, 65});
  bounded.feed(large.data(), large.size());
  EXPECT_EQ(bounded.next(message), MessageReader::Result::TOO_LARGE);
}

}  // namespace
