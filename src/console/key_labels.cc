#include "console/key_labels.h"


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

void toggleKeyLabels(Screen& screen, ConsoleState& s) {
  if (s.keyLabelsShown) {
    screen.blankLastRow();
  } else {
    screen.drawLastRow(keyLabelLine(s.screenWidth));
  }
  s.keyLabelsShown = !s.keyLabelsShown;
}
