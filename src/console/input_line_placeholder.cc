// Stand-in until the input line lands: the prompt and "? ", then one line
// read without editing (typed bytes shown as glyphs), up to Enter or a line
// feed. A signal ends the run as the break does; the end of redirected
// input raises 62.
#include "console/console.h"
#include "console/input_line.h"
#include "console/keyboard.h"
#include "console/redirected_output.h"
#include "console/screen.h"
#include "transfer/breaks.h"
#include "transfer/raise.h"

Text inputText(TextView prompt) {
  outputBytes(prompt);
  outputBytes("? ");
  Text line;
  for (;;) {
    const InputByte in = inputReadByte(-1);
    if (in.status == InputStatus::SIGNAL) endIfSignalled();
    if (in.status == InputStatus::END) raiseError(62);
    if (in.status != InputStatus::BYTE) continue;
    if (in.byte == 13 || in.byte == 10) break;
    if (in.byte == 3) endOnSignal(SignalKind::INTERRUPT);
    line += static_cast<char>(in.byte);
    screenPutGlyphs(Text(1, static_cast<char>(in.byte)));
  }
  if (consoleState().outputRedirected) redirectedPutBytes(line);
  outputLineEnd();
  return line;
}
