#include "console/text_item.h"

namespace {

constexpr char BLANK = ' ';
constexpr char QUOTE = '"';

bool onlyBlanks(TextView bytes) { return bytes.find_first_not_of(BLANK) == TextView::npos; }

std::optional<Text> quotedItem(TextView afterQuote) {
  size_t close = afterQuote.find(QUOTE);
  if (close == TextView::npos) return Text(afterQuote);
  if (!onlyBlanks(afterQuote.substr(close + 1))) return std::nullopt;
  return Text(afterQuote.substr(0, close));
}

std::optional<Text> plainItem(TextView item) {
  if (item.find(',') != TextView::npos) return std::nullopt;
  return Text(item.substr(0, item.find_last_not_of(BLANK) + 1));
}

}  // namespace

std::optional<Text> takeTextItem(TextView line) {
  size_t start = line.find_first_not_of(BLANK);
  if (start == TextView::npos) return Text();
  if (line[start] == QUOTE) return quotedItem(line.substr(start + 1));
  return plainItem(line.substr(start));
}
