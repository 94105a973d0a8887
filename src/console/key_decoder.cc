#include "console/key_decoder.h"

#include "runtime/glyphs.h"

namespace {

using enum KeyName;

constexpr char ESC = '\033';
// In a pattern, xterm's modifier parameter: 1 plus Shift 1, Alt 2, Ctrl 4,
// Meta 8.
constexpr char MODIFIER = '_';
constexpr int SHIFT_HELD = 1, ALT_HELD = 2, CTRL_HELD = 4, META_HELD = 8;

struct Sequence {
  TextView pattern;
  Key key;  // the key without modifiers
};

constexpr Key f(uint8_t n) { return {FUNCTION, n}; }
constexpr Key shiftF(uint8_t n) { return {SHIFT_FUNCTION, n}; }

// The sequences that name keys. No pattern is a prefix of another.
constexpr Sequence SEQUENCES[] = {
    // Cursor keys, normal and application cursor mode.
    {"\033[A", {UP}}, {"\033[B", {DOWN}}, {"\033[C", {RIGHT}}, {"\033[D", {LEFT}},
    {"\033OA", {UP}}, {"\033OB", {DOWN}}, {"\033OC", {RIGHT}}, {"\033OD", {LEFT}},
    {"\033[H", {HOME}}, {"\033[F", {END}}, {"\033OH", {HOME}}, {"\033OF", {END}},
    // The editing keypad, VT220 style: the Linux console, and xterm for the
    // keys without cursor-mode forms; 7 and 8 are Home and End in rxvt.
    {"\033[1~", {HOME}}, {"\033[2~", {INS}}, {"\033[3~", {DEL}}, {"\033[4~", {END}},
    {"\033[5~", {PGUP}}, {"\033[6~", {PGDN}}, {"\033[7~", {HOME}}, {"\033[8~", {END}},
    {"\033[Z", {SHIFT_TAB}},
    // Function keys. F1 to F4: xterm, VT220 style, the Linux console.
    {"\033OP", f(1)}, {"\033OQ", f(2)}, {"\033OR", f(3)}, {"\033OS", f(4)},
    {"\033[11~", f(1)}, {"\033[12~", f(2)}, {"\033[13~", f(3)}, {"\033[14~", f(4)},
    {"\033[[A", f(1)}, {"\033[[B", f(2)}, {"\033[[C", f(3)}, {"\033[[D", f(4)},
    {"\033[[E", f(5)}, {"\033[15~", f(5)}, {"\033[17~", f(6)}, {"\033[18~", f(7)},
    {"\033[19~", f(8)}, {"\033[20~", f(9)}, {"\033[21~", f(10)}, {"\033[23~", f(11)},
    {"\033[24~", f(12)},
    // F13 to F20, which the Linux console's default keymap gives for Shift
    // with F3 to F10 (Shift with F1 and F2 sends F11 and F12 there).
    {"\033[25~", shiftF(3)}, {"\033[26~", shiftF(4)}, {"\033[28~", shiftF(5)},
    {"\033[29~", shiftF(6)}, {"\033[31~", shiftF(7)}, {"\033[32~", shiftF(8)},
    {"\033[33~", shiftF(9)}, {"\033[34~", shiftF(10)},
    // xterm's forms with modifiers (older xterms put F1 to F4's after SS3).
    {"\033[1;_A", {UP}}, {"\033[1;_B", {DOWN}}, {"\033[1;_C", {RIGHT}},
    {"\033[1;_D", {LEFT}}, {"\033[1;_H", {HOME}}, {"\033[1;_F", {END}},
    {"\033[1;_P", f(1)}, {"\033[1;_Q", f(2)}, {"\033[1;_R", f(3)}, {"\033[1;_S", f(4)},
    {"\033O_P", f(1)}, {"\033O_Q", f(2)}, {"\033O_R", f(3)}, {"\033O_S", f(4)},
    {"\033[2;_~", {INS}}, {"\033[3;_~", {DEL}}, {"\033[5;_~", {PGUP}},
    {"\033[6;_~", {PGDN}}, {"\033[15;_~", f(5)}, {"\033[17;_~", f(6)},
    {"\033[18;_~", f(7)}, {"\033[19;_~", f(8)}, {"\033[20;_~", f(9)},
    {"\033[21;_~", f(10)}, {"\033[23;_~", f(11)}, {"\033[24;_~", f(12)},
};

// The keys that a PC keyboard names when Ctrl is held with them.
constexpr struct {
  KeyName plain, withCtrl;
} CTRL_KEYS[] = {
    {LEFT, CTRL_LEFT}, {RIGHT, CTRL_RIGHT}, {HOME, CTRL_HOME},
    {END, CTRL_END},   {PGUP, CTRL_PGUP},   {PGDN, CTRL_PGDN},
};

bool inRange(uint8_t byte, uint8_t low, uint8_t high) { return byte >= low && byte <= high; }

DecodedKey complete(Key key, size_t used) { return {KeyMatch::COMPLETE, key, used}; }
DecodedKey partial() { return {}; }
DecodedKey escKey() { return complete(characterKey(ESC_CHARACTER), 1); }

enum class Fit { NO, PREFIX, MATCH };
struct PatternFit {
  Fit fit = Fit::NO;
  size_t used = 0;
  int modifier = 1;
};

// Matches `bytes` against a pattern; MODIFIER stands for one or two digits.
PatternFit fitPattern(TextView pattern, TextView bytes) {
  PatternFit result;
  size_t i = 0;
  for (char expected : pattern) {
    if (expected == MODIFIER) {
      size_t start = i;
      int value = 0;
      while (i < bytes.size() && i - start < 2 && inRange(bytes[i], '0', '9')) {
        value = value * 10 + (bytes[i++] - '0');
      }
      if (i == bytes.size()) return {Fit::PREFIX};
      if (i == start) return {};
      result.modifier = value;
    } else if (i == bytes.size()) {
      return {Fit::PREFIX};
    } else if (bytes[i++] != expected) {
      return {};
    }
  }
  result.fit = Fit::MATCH;
  result.used = i;
  return result;
}

// What the PC keyboard gives: Alt goes before Ctrl, Ctrl before Shift, and
// Shift leaves every key but the function keys as it is.
Key withModifier(Key key, int modifier) {
  int held = modifier > 1 ? modifier - 1 : 0;
  bool alt = held & (ALT_HELD | META_HELD), ctrl = held & CTRL_HELD, shift = held & SHIFT_HELD;
  if (key.name == FUNCTION) {
    return {alt ? ALT_FUNCTION : ctrl ? CTRL_FUNCTION : shift ? SHIFT_FUNCTION : FUNCTION, key.code};
  }
  if (alt) return {UNKNOWN};
  if (!ctrl) return key;
  for (auto [plain, withCtrl] : CTRL_KEYS) {
    if (plain == key.name) return {withCtrl};
  }
  return {UNKNOWN};
}

Key altKey(uint8_t byte) {
  bool named = inRange(byte, 'a', 'z') || inRange(byte, 'A', 'Z') || inRange(byte, '0', '9') ||
               byte == '-' || byte == '=';
  return named ? Key{ALT, byte} : Key{UNKNOWN};
}

DecodedKey decodeByte(uint8_t byte, uint8_t eraseByte) {
  if (byte == 0) return complete({CTRL_2}, 1);
  if (byte == 127 || byte == eraseByte) return complete(characterKey(BACKSPACE_CHARACTER), 1);
  return {KeyMatch::NOT_MINE, characterKey(byte), 1};
}

// A control sequence not in the table: parameters, intermediates, a final
// byte. A byte that breaks the form ends it, and is decoded on its own.
DecodedKey decodeCsi(TextView bytes) {
  if (bytes.size() > 2 && bytes[2] == '[') {  // the Linux console's ESC [ [ x
    return bytes.size() < 4 ? partial() : complete({UNKNOWN}, 4);
  }
  TextView head = bytes.substr(0, KEY_SEQUENCE_MAX);
  size_t i = 2;
  while (i < head.size() && inRange(head[i], 0x30, 0x3F)) ++i;
  while (i < head.size() && inRange(head[i], 0x20, 0x2F)) ++i;
  if (i == KEY_SEQUENCE_MAX) return complete({UNKNOWN}, i);
  if (i == head.size()) return partial();
  return complete({UNKNOWN}, inRange(head[i], 0x40, 0x7E) ? i + 1 : i);
}

// Esc and at least one more byte that no table pattern accounts for.
DecodedKey decodeUnlisted(TextView bytes) {
  uint8_t second = bytes[1];
  // Esc before a control byte or a byte above ASCII was typed on its own.
  if (!inRange(second, 0x20, 0x7E)) return escKey();
  if (second == '[') return decodeCsi(bytes);
  if (second == 'O') {
    if (bytes.size() < 3) return partial();
    if (inRange(bytes[2], 0x20, 0x7E)) return complete({UNKNOWN}, 3);
  }
  return complete(altKey(second), 2);
}

}  // namespace

DecodedKey decodeUtf8Character(TextView bytes) {
  const Utf8Character character = readUtf8(bytes);
  if (character.status == Utf8Character::PARTIAL) return partial();
  if (character.status == Utf8Character::INVALID) {
    return {KeyMatch::NOT_MINE, characterKey(static_cast<uint8_t>(bytes[0])), 1};
  }
  const auto byte = cp437HighByteOf(character.codePoint);
  return complete(byte ? characterKey(*byte) : Key{NO_PICTURE}, character.length);
}

DecodedKey decodeKey(TextView bytes, uint8_t eraseByte) {
  if (bytes.empty()) return partial();
  if (static_cast<uint8_t>(bytes[0]) >= 0x80) return decodeUtf8Character(bytes);
  if (bytes[0] != ESC) return decodeByte(bytes[0], eraseByte);
  if (bytes.size() == 1) return partial();
  bool begun = false;
  for (const Sequence& sequence : SEQUENCES) {
    PatternFit fit = fitPattern(sequence.pattern, bytes);
    if (fit.fit == Fit::MATCH) return complete(withModifier(sequence.key, fit.modifier), fit.used);
    begun |= fit.fit == Fit::PREFIX;
  }
  return begun ? partial() : decodeUnlisted(bytes);
}

DecodedKey settleKey(TextView bytes, uint8_t eraseByte) {
  DecodedKey decoded = decodeKey(bytes, eraseByte);
  if (decoded.match != KeyMatch::PARTIAL || bytes.empty()) return decoded;
  // A UTF-8 character cut off: its first byte as it is.
  if (bytes[0] != ESC) return {KeyMatch::NOT_MINE, characterKey(static_cast<uint8_t>(bytes[0])), 1};
  if (bytes.size() == 1) return escKey();
  if (bytes.size() == 2) return complete(altKey(bytes[1]), 2);
  return complete({UNKNOWN}, bytes.size());
}
