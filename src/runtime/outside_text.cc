#include "runtime/outside_text.h"

#include "runtime/glyphs.h"

namespace {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

// The characters that are never shown as they are.
constexpr CodePointRange UNSAFE_CODE_POINTS[] = {
    {0x0000, 0x001F},  // C0 controls
    {0x007F, 0x009F},  // DEL and the C1 controls
    {0x202A, 0x202E},  // bidirectional embeddings and overrides
    {0x2066, 0x2069},  // bidirectional isolates
};

bool isUnsafe(char32_t codePoint) {
  for (const CodePointRange& range : UNSAFE_CODE_POINTS)
    if (codePoint >= range.first && codePoint <= range.last) return true;
  return false;
}

// replace() for each character that may not be shown, and for '\\' too
// when backslashToo.
template <typename Replace>
std::string replacing(TextView text, Replace replace, bool backslashToo = false) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const OutsideCharacter character = outsideCharacter(text);
    if (character.safe && !(backslashToo && text[0] == '\\')) {
      out.append(text.substr(0, character.length));
    } else {
      replace(out, text.substr(0, character.length));
    }
    text.remove_prefix(character.length);
  }
  return out;
}

}  // namespace

OutsideCharacter outsideCharacter(TextView bytes) {
  const Utf8Character character = readUtf8(bytes);
  // A byte that begins no whole character is shown on its own.
  if (character.status != Utf8Character::COMPLETE) return {1, false};
  return {character.length, !isUnsafe(character.codePoint)};
}

std::string neutralised(TextView text) {
  return replacing(text, [](std::string& out, TextView) { out += '?'; });
}

void appendHexByte(std::string& out, unsigned char byte) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  const char hex[4] = {'\\', 'x', DIGITS[byte >> 4], DIGITS[byte & 0xF]};
  out.append(hex, 4);
}

std::string escapedBytes(TextView text, Backslash backslash) {
  return replacing(
      text,
      [](std::string& out, TextView bytes) {
        for (const char c : bytes) appendHexByte(out, static_cast<unsigned char>(c));
      },
      backslash == Backslash::ESCAPED);
}
