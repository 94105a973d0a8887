#include "console/redirected_output.h"

#include <cstdint>
#include <limits>


namespace {

enum class ColumnChange { UNCHANGED, TO_ONE, TAB_STOP, NEXT };

struct RedirectedByte {
  uint8_t byte;
  TextView written;
  ColumnChange column;
};

// Every byte not named here is written as it is and moves one column.
constexpr RedirectedByte REDIRECTED_BYTES[] = {
    {0, "", ColumnChange::UNCHANGED},     {9, "\t", ColumnChange::TAB_STOP},
    {10, "\r\n", ColumnChange::TO_ONE},   {11, "\v", ColumnChange::TO_ONE},
    {12, "\f", ColumnChange::TO_ONE},     {13, "\r\n", ColumnChange::TO_ONE},
};

constexpr uint16_t LAST_COLUMN = std::numeric_limits<uint16_t>::max();

// Past the width only "beyond it" matters, so the count stops instead of
// wrapping round.
uint16_t advanced(uint16_t column, ColumnChange change) {
  switch (change) {
    case ColumnChange::UNCHANGED: return column;
    case ColumnChange::TO_ONE: return 1;
    case ColumnChange::TAB_STOP:
      return column > LAST_COLUMN - 8 ? LAST_COLUMN : static_cast<uint16_t>(((column - 1) / 8 + 1) * 8 + 1);
    case ColumnChange::NEXT: return column == LAST_COLUMN ? column : static_cast<uint16_t>(column + 1);
  }
  return column;
}

const RedirectedByte* namedByte(uint8_t byte) {
  if (byte > 13) return nullptr;
  for (const RedirectedByte& named : REDIRECTED_BYTES) {
    if (named.byte == byte) return &named;
  }
  return nullptr;
}

void putByte(OutputBuffer& out, uint16_t& column, char c) {
  const RedirectedByte* named = namedByte(static_cast<uint8_t>(c));
  if (named == nullptr) {
    out.append(c);
    column = advanced(column, ColumnChange::NEXT);
    return;
  }
  out.append(named->written.data(), named->written.size());
  column = advanced(column, named->column);
}

}  // namespace

void redirectedPutBytes(OutputBuffer& out, uint16_t& column, TextView bytes) {
  for (const char c : bytes) putByte(out, column, c);
}
