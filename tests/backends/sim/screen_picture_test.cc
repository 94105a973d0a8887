#include "backends/sim/screen_picture.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "backends/sim/hardcopy_image.h"

namespace {

uint32_t little(const Text& bytes, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i)
    value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
  return value;
}

TEST(ScreenPicture, IsAnUncompressedBmpOfTheScreen) {
  const Text bmp = screenPictureBmp();
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(little(bmp, 2, 4), bmp.size());
  const uint32_t pixels = little(bmp, 10, 4);
  EXPECT_EQ(little(bmp, 14, 4), 40u);  // BITMAPINFOHEADER
  EXPECT_EQ(little(bmp, 18, 4), static_cast<uint32_t>(SCREEN_PICTURE_WIDTH));
  EXPECT_EQ(little(bmp, 22, 4), static_cast<uint32_t>(SCREEN_PICTURE_HEIGHT));
  EXPECT_EQ(little(bmp, 28, 2), 8u);
  EXPECT_EQ(little(bmp, 30, 4), 0u);
  EXPECT_EQ(pixels + SCREEN_PICTURE_WIDTH * SCREEN_PICTURE_HEIGHT, bmp.size());
  // A picture, not a blank: the graticule and the trace are drawn.
  const Text body = bmp.substr(pixels);
  EXPECT_GT(body.find_first_not_of('\0'), 0u);
  EXPECT_NE(body.find_first_not_of('\0'), Text::npos);
  EXPECT_EQ(bmp, screenPictureBmp());  // the same bytes every time
}

TEST(HardcopyImage, CopiesAnyRangeOfThePattern) {
  const HardcopyImage image(uint64_t{1} << 40);
  Text block(70000, ' ');
  image.copy((uint64_t{1} << 33) + 253, block.data(), block.size());
  for (size_t i = 0; i < block.size(); ++i)
    ASSERT_EQ(static_cast<uint8_t>(block[i]), (253 + i) & 0xFF) << i;
}

TEST(HardcopyImage, WithoutASizeIsThePicture) {
  const HardcopyImage image(std::nullopt);
  const Text bmp = screenPictureBmp();
  ASSERT_EQ(image.size(), bmp.size());
  Text tail(100, ' ');
  image.copy(bmp.size() - 100, tail.data(), 100);
  EXPECT_EQ(tail, bmp.substr(bmp.size() - 100));
}

}  // namespace
