// Any bytes as a finished input line. The text item taken from it is a
// piece of the line: a plain item without a comma or blanks at its ends, a
// quoted one without a quote; and an item typed again between quotes is
// taken back unchanged.
#include "console/text_item.h"
#include "fuzz_check.h"

namespace {

constexpr char BLANK = ' ';
constexpr char QUOTE = '"';

void requirePlainItem(const Text& item) {
  require(item.find(',') == Text::npos, "a plain item holds no comma");
  require(item.empty() || (item.front() != BLANK && item.back() != BLANK),
          "a plain item has no blanks at its ends");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TextView line = bytesOf(data, size);
  const std::optional<Text> item = takeTextItem(line);
  const size_t start = line.find_first_not_of(BLANK);
  if (start == TextView::npos) require(item == Text(), "a blank line gives the empty text");
  if (!item) return 0;
  require(line.find(*item) != TextView::npos, "the item is a piece of the line");
  const bool quoted = start != TextView::npos && line[start] == QUOTE;
  if (quoted) {
    require(item->find(QUOTE) == Text::npos, "a quoted item holds no quote");
  } else {
    requirePlainItem(*item);
  }
  if (item->find(QUOTE) == Text::npos) {
    require(takeTextItem(Text(1, QUOTE) + *item + QUOTE) == item,
            "an item typed between quotes is taken back unchanged");
  }
  return 0;
}
