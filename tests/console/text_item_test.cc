#include "console/text_item.h"

#include <gtest/gtest.h>

namespace {

struct ItemRow {
  TextView line;
  std::optional<Text> item;  // nothing: refused, to be typed again
};

const ItemRow ITEMS[] = {
    {"", ""},
    {"     ", ""},
    {"  two words  ", "two words"},
    {"Shot.BMP", "Shot.BMP"},
    {"a\"b\" ", "a\"b\""},
    {"\"a, b \"", "a, b "},
    {"  \"a, b \"   ", "a, b "},
    {"\"\"", ""},
    {"\"open  ", "open  "},
    {"a,b", std::nullopt},
    {"ab ,", std::nullopt},
    {",", std::nullopt},
    {"\"a\" b", std::nullopt},
    {"\"a\",", std::nullopt},
    {"\"a\"\"", std::nullopt},
};

TEST(TextItem, Table) {
  for (const ItemRow& row : ITEMS) {
    EXPECT_EQ(takeTextItem(row.line), row.item) << '[' << row.line << ']';
  }
}

}  // namespace
