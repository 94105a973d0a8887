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
  ASSERT_TRUE(parseDevDepMsgIn(good, 9, 80, reply));
  EXPECT_EQ(reply.bytes, "xyz");  // the alignment byte left out
  EXPECT_TRUE(reply.endOfMessage);

  struct Case {
    const char* what;
    std::string received;
    uint8_t tag;
    uint32_t count;
  };
  const Case bad[] = {
      {"shorter than a header", good.substr(0, 11), 9, 80},
      {"another tag", good, 8, 80},
      {"a broken inverse", bytes({2, 9, 0xF5, 0, 3, 0, 0, 0, 1, 0, 0, 0}) + "xyz", 9, 80},
      {"not DEV_DEP_MSG_IN", bytes({1, 9, 0xF6, 0, 3, 0, 0, 0, 1, 0, 0, 0}) + "xyz", 9, 80},
      {"more than asked", good, 9, 2},
      {"more than arrived", bytes({2, 9, 0xF6, 0, 9, 0, 0, 0, 1, 0, 0, 0}) + "xyz", 9, 80},
  };
  for (const Case& c : bad) EXPECT_FALSE(parseDevDepMsgIn(c.received, c.tag, c.count, reply)) << c.what;
}

}  // namespace
