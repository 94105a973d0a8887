#include "backends/sim/screen_picture.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// Palette indices.
enum Colour : uint8_t { BACKGROUND, FRAME, GRID, AXIS, TRACE, READOUT, COLOUR_COUNT };

struct Rgb {
  uint8_t r, g, b;
};

constexpr std::array<Rgb, COLOUR_COUNT> PALETTE = {{
    {0, 0, 0},        // BACKGROUND
    {160, 160, 160},  // FRAME
    {70, 70, 70},     // GRID
    {120, 120, 120},  // AXIS
    {240, 220, 40},   // TRACE
    {60, 160, 220},   // READOUT
}};

constexpr int WIDTH = SCREEN_PICTURE_WIDTH;
constexpr int HEIGHT = SCREEN_PICTURE_HEIGHT;

// The waveform area: 10 by 8 divisions of 50 pixels, below a readout bar.
constexpr int DIVISION = 50;
constexpr int AREA_LEFT = 70;
constexpr int AREA_TOP = 50;
constexpr int AREA_WIDTH = 10 * DIVISION;
constexpr int AREA_HEIGHT = 8 * DIVISION;

// Pixels top row first; index (y * WIDTH + x).
class Canvas {
 public:
  Canvas() : pixels_(static_cast<size_t>(WIDTH) * HEIGHT, BACKGROUND) {}
  void set(int x, int y, Colour colour) {
    if (x >= 0 && x < WIDTH && y >= 0 && y < HEIGHT)
      pixels_[static_cast<size_t>(y) * WIDTH + static_cast<size_t>(x)] = colour;
  }
  void fill(int left, int top, int width, int height, Colour colour) {
    for (int y = top; y < top + height; ++y)
      for (int x = left; x < left + width; ++x) set(x, y, colour);
  }
  uint8_t at(int x, int y) const {
    return pixels_[static_cast<size_t>(y) * WIDTH + static_cast<size_t>(x)];
  }

 private:
  std::vector<uint8_t> pixels_;
};

void drawGraticule(Canvas& canvas) {
  const int right = AREA_LEFT + AREA_WIDTH;
  const int bottom = AREA_TOP + AREA_HEIGHT;
  // Dotted division lines, every fifth pixel.
  for (int x = AREA_LEFT; x <= right; x += DIVISION)
    for (int y = AREA_TOP; y <= bottom; y += 5) canvas.set(x, y, GRID);
  for (int y = AREA_TOP; y <= bottom; y += DIVISION)
    for (int x = AREA_LEFT; x <= right; x += 5) canvas.set(x, y, GRID);
  // The centre axes carry minor ticks, five to a division.
  const int centreX = AREA_LEFT + AREA_WIDTH / 2;
  const int centreY = AREA_TOP + AREA_HEIGHT / 2;
  for (int x = AREA_LEFT; x <= right; x += DIVISION / 5) canvas.fill(x, centreY - 3, 1, 7, AXIS);
  for (int y = AREA_TOP; y <= bottom; y += DIVISION / 5) canvas.fill(centreX - 3, y, 7, 1, AXIS);
  // The frame around the area.
  canvas.fill(AREA_LEFT - 1, AREA_TOP - 1, AREA_WIDTH + 3, 2, FRAME);
  canvas.fill(AREA_LEFT - 1, bottom, AREA_WIDTH + 3, 2, FRAME);
  canvas.fill(AREA_LEFT - 1, AREA_TOP - 1, 2, AREA_HEIGHT + 3, FRAME);
  canvas.fill(right, AREA_TOP - 1, 2, AREA_HEIGHT + 3, FRAME);
}

// A damped sine, two pixels thick, joined column to column.
void drawTrace(Canvas& canvas) {
  const double centreY = AREA_TOP + AREA_HEIGHT / 2.0;
  const double amplitude = 3.0 * DIVISION;
  int previous = static_cast<int>(centreY);
  for (int i = 0; i <= AREA_WIDTH; ++i) {
    const double t = static_cast<double>(i) / AREA_WIDTH;
    const double value = std::exp(-2.5 * t) * std::sin(2.0 * M_PI * 4.0 * t);
    const int y = static_cast<int>(std::lround(centreY - amplitude * value));
    const int from = std::min(previous, y);
    const int to = std::max(previous, y);
    for (int row = from; row <= to; ++row) canvas.fill(AREA_LEFT + i, row, 1, 2, TRACE);
    previous = y;
  }
}

// Blocks standing for the readouts above and below the graticule.
void drawReadouts(Canvas& canvas) {
  for (int i = 0; i < 4; ++i) canvas.fill(AREA_LEFT + i * 130, 15, 100, 14, READOUT);
  for (int i = 0; i < 3; ++i) canvas.fill(AREA_LEFT + i * 170, AREA_TOP + AREA_HEIGHT + 15, 140, 12,
                                          READOUT);
}

void put16(Text& out, uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}
void put32(Text& out, uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

constexpr uint32_t FILE_HEADER_SIZE = 14;
constexpr uint32_t INFO_HEADER_SIZE = 40;
constexpr uint32_t PALETTE_SIZE = 4 * COLOUR_COUNT;
constexpr uint32_t PIXEL_OFFSET = FILE_HEADER_SIZE + INFO_HEADER_SIZE + PALETTE_SIZE;
constexpr uint32_t ROW_SIZE = (WIDTH + 3) / 4 * 4;  // rows are padded to 4 bytes
constexpr uint32_t PIXEL_SIZE = ROW_SIZE * HEIGHT;
constexpr uint32_t PIXELS_PER_METRE = 2835;       // 72 dots an inch

void putHeaders(Text& out) {
  out += "BM";
  put32(out, PIXEL_OFFSET + PIXEL_SIZE);
  put32(out, 0);  // reserved
  put32(out, PIXEL_OFFSET);
  put32(out, INFO_HEADER_SIZE);
  put32(out, WIDTH);
  put32(out, HEIGHT);  // positive: rows bottom-up
  put16(out, 1);       // planes
  put16(out, 8);       // bits a pixel
  put32(out, 0);       // no compression
  put32(out, PIXEL_SIZE);
  put32(out, PIXELS_PER_METRE);
  put32(out, PIXELS_PER_METRE);
  put32(out, COLOUR_COUNT);  // colours used
  put32(out, 0);             // all important
  for (const Rgb& c : PALETTE) {
    out += static_cast<char>(c.b);
    out += static_cast<char>(c.g);
    out += static_cast<char>(c.r);
    out += '\0';
  }
}

}  // namespace

Text screenPictureBmp() {
  Canvas canvas;
  drawGraticule(canvas);
  drawTrace(canvas);
  drawReadouts(canvas);
  Text out;
  out.reserve(PIXEL_OFFSET + PIXEL_SIZE);
  putHeaders(out);
  for (int y = HEIGHT - 1; y >= 0; --y) {
    for (int x = 0; x < WIDTH; ++x) out += static_cast<char>(canvas.at(x, y));
    out.append(ROW_SIZE - WIDTH, '\0');
  }
  return out;
}
