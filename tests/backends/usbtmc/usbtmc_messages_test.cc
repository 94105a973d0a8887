// The USBTMC bulk messages the back end builds and the replies it accepts.
#include "backends/usbtmc/usbtmc_messages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string text;
  for (int v : values) text += static_cast<char>(v);
  return text;
}

TEST(UsbtmcMessages, OutAndRequestHeadersCarryTagSizeAndEom) {
  EXPECT_EQ(devDepMsgOut(7, "abcde", true),
            bytes({1, 7, 0xF8, 0, 5, 0, 0, 0, 1, 0, 0, 0}) + "abcde" + std::string(3, '\0'));
  EXPECT_EQ(devDepMsgOut(255, "abcd", false), bytes({1, 255, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0}) + "abcd");
  EXPECT_EQ(requestDevDepMsgIn(2, 0x12345), bytes({2, 2, 0xFD, 0, 0x45, 0x23, 1, 0, 0, 0, 0, 0}));
}

TEST(UsbtmcMessages, TagsRunFromOneToTwoHundredFiftyFiveAndSkipZero) {
  BulkTags tags;
  for (int expected = 1; expected <= 255; ++expected) ASSERT_EQ(tags.next(), expected);
  EXPECT_EQ(tags.next(), 1);
}

TEST(UsbtmcMessages, AReplyIsCheckedAgainstItsRequest) {
  const std::string good = bytes({2, 9, 0xF6, 0, 3, 0, 0, 0, 1, 0, 0, 0}) + "xyz" + std::string(1, '\0');
  MsgIn reply;
  ASSERT_EQ(parseDevDepMsgIn(good, 9, 80, reply), ReplyCheck::MATCHED);
  EXPECT_EQ(reply.bytes, "xyz");  // the alignment byte left out
  EXPECT_TRUE(reply.endOfMessage);

  struct Case {
    const char* what;
    std::string received;
    uint8_t tag;
    uint32_t count;
    ReplyCheck expected;
  };
  const Case cases[] = {
      // A tag of its own with its own inverse: sound, but not the request's.
      {"another tag", good, 8, 80, ReplyCheck::OTHER_TAG},
      {"shorter than a header", good.substr(0, 11), 9, 80, ReplyCheck::REFUSED},
      {"a broken inverse", bytes({2, 9, 0xF5, 0, 3, 0, 0, 0, 1, 0, 0, 0}) + "xyz", 9, 80,
       ReplyCheck::REFUSED},
      // The inverse of the request's tag does not make another tag sound.
      {"another tag, the request's inverse", bytes({2, 10, 0xF6, 0, 3, 0, 0, 0, 1, 0, 0, 0}) + "xyz", 9,
       80, ReplyCheck::REFUSED},
      {"not DEV_DEP_MSG_IN", bytes({1, 9, 0xF6, 0, 3, 0, 0, 0, 1, 0, 0, 0}) + "xyz", 9, 80,
       ReplyCheck::REFUSED},
      {"not DEV_DEP_MSG_IN, another tag", bytes({127, 10, 0xF5, 0, 3, 0, 0, 0, 1, 0, 0, 0}) + "xyz", 9,
       80, ReplyCheck::REFUSED},
      {"more than asked", good, 9, 2, ReplyCheck::REFUSED},
      {"more than arrived", bytes({2, 9, 0xF6, 0, 9, 0, 0, 0, 1, 0, 0, 0}) + "xyz", 9, 80,
       ReplyCheck::REFUSED},
  };
  for (const Case& c : cases) EXPECT_EQ(parseDevDepMsgIn(c.received, c.tag, c.count, reply), c.expected) << c.what;
  ASSERT_EQ(parseDevDepMsgIn(good, 8, 80, reply), ReplyCheck::OTHER_TAG);
  EXPECT_EQ(reply.tag, 9);
  EXPECT_EQ(reply.bytes, "xyz");
}

// The whole reply to what is asked (header, bytes, alignment) never ends on
// a packet boundary.
TEST(UsbtmcMessages, ARequestKeepsItsWholeReplyOffPacketBoundaries) {
  struct Case {
    size_t want;
    size_t packet;
    uint32_t asked;
  };
  const Case cases[] = {
      {2000, 64, 2000},  // 2012 bytes: a short packet ends it
      {80, 64, 80},
      {52, 64, 48},      // 64 bytes would end on the boundary
      {49, 64, 48},      // 49 bytes and 3 alignment bytes: 64
      {116, 64, 112},
      {2036, 512, 2032},  // 2048 bytes
      {2036, 64, 2032},
      {2037, 512, 2037},
      {52, 8, 48},        // 8-byte packets: every whole reply a multiple of 8 moves
      {53, 8, 53},
      {4, 8, 4},          // 16 bytes: nothing shorter to ask
      {1, 16, 1},
      // The most asked of one reply, 3060, makes 3072 bytes: 48 packets.
      {10000, 64, static_cast<uint32_t>(USBTMC_MAX_IN_BYTES - 4)},
  };
  for (const Case& c : cases) {
    const uint32_t asked = requestCount(c.want, c.packet);
    EXPECT_EQ(asked, c.asked) << c.want << " in packets of " << c.packet;
    const size_t whole = USBTMC_HEADER_BYTES + ((asked + 3) & ~3u);
    if (asked > 4) {
      EXPECT_NE(whole % c.packet, 0u) << c.want;
    }
  }
}

}  // namespace
