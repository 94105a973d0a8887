#include "console/key_labels.h"

#include "console/console.h"
#include "console/screen.h"

namespace {
constexpr size_t FIELD_WIDTH = 8;
}  // namespace

Text keyLabelLine(uint8_t screenWidth) {
  Text line;
  for (size_t key = 1; key <= screenWidth / FIELD_WIDTH; ++key) {
    Text field = std::to_string(key);
    field.resize(FIELD_WIDTH, ' ');
    line += field;
  }
  return line;
}

void toggleKeyLabels() {
  ConsoleState& s = mutableConsoleState();
  if (s.keyLabelsShown) {
    screenBlankLastRow();
  } else {
    screenDrawLastRow(keyLabelLine(s.screenWidth));
  }
  s.keyLabelsShown = !s.keyLabelsShown;
}
