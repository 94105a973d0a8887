// Placeholder until the console lands: plain bytes to standard output.
#include <unistd.h>

#include "console/console.h"
#include "console/input_line.h"
#include "console/number_text.h"
#include "transfer/raise.h"

namespace {
ConsoleState state;
void out(TextView t) { (void)!write(1, t.data(), t.size()); }
}  // namespace

void consoleStart() {}
void consoleFinish() {}
const ConsoleState& consoleState() { return state; }
Text integerText(int32_t v) { return (v < 0 ? "" : " ") + std::to_string(v); }
Text singleText(float v) { return integerText(static_cast<int32_t>(v)); }
void printText(TextView text, ItemEnd end) {
  out(text);
  if (end == ITEM_END_LINE) out("\r\n");
}
void printInt16(int16_t v, ItemEnd end) { printText(integerText(v) + " ", end); }
void printInt32(int32_t v, ItemEnd end) { printText(integerText(v) + " ", end); }
void printSingle(float v, ItemEnd end) { printText(singleText(v) + " ", end); }
void writeDirect(TextView bytes) { out(bytes); }
void newLineDirect() { out("\r\n"); }
void soundBell() { out("\a"); }
void consoleEndPrompt() {}
Text inputText(TextView) {
  Text line;
  char c;
  while (read(0, &c, 1) == 1 && c != '\n') line += c;
  return line;
}
