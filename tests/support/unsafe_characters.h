// The characters that text from outside must never bring to a terminal, in
// groups of a kind, and a look at output that finds one. The look decodes
// UTF-8 on its own, so that it does not take the program's word for it.
#pragma once

#include <string>
#include <vector>

#include "runtime/text.h"

struct UnsafeGroup {
  const char* what;
  std::vector<Text> characters;  // each as its bytes
};

inline Text utf8Of(char32_t codePoint) {
  if (codePoint < 0x80) return Text(1, static_cast<char>(codePoint));
  if (codePoint < 0x800)
    return {static_cast<char>(0xC0 | (codePoint >> 6)), static_cast<char>(0x80 | (codePoint & 0x3F))};
  return {static_cast<char>(0xE0 | (codePoint >> 12)),
          static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)),
          static_cast<char>(0x80 | (codePoint & 0x3F))};
}

// firstByte: 0, or 1 where a NUL cannot go (a file name).
inline std::vector<UnsafeGroup> unsafeGroups(int firstByte = 0) {
  UnsafeGroup c0{"C0 controls and DEL", {}}, raw{"C1 controls as raw bytes", {}},
      utf8{"C1 controls in UTF-8", {}}, bidi{"bidirectional overrides and isolates", {}};
  for (int byte = firstByte; byte < 0x20; ++byte) c0.characters.push_back(Text(1, static_cast<char>(byte)));
  c0.characters.push_back("\x7F");
  for (int byte = 0x80; byte <= 0x9F; ++byte) {
    raw.characters.push_back(Text(1, static_cast<char>(byte)));
    utf8.characters.push_back(utf8Of(static_cast<char32_t>(byte)));
  }
  for (char32_t codePoint : {0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069})
    bidi.characters.push_back(utf8Of(codePoint));
  return {c0, raw, utf8, bidi};
}

inline Text joined(const std::vector<Text>& characters) {
  Text all;
  for (const Text& character : characters) all += character;
  return all;
}

// The first thing in output that may act on a terminal, in words; "" when
// there is none. allowed: the C0 controls that the output itself uses
// (its own line ends).
inline std::string unsafeIn(TextView output, TextView allowed = "\n") {
  for (size_t at = 0; at < output.size();) {
    const auto byte = static_cast<unsigned char>(output[at]);
    const std::string where = " at byte " + std::to_string(at);
    if (byte < 0x80) {
      if ((byte < 0x20 || byte == 0x7F) && allowed.find(static_cast<char>(byte)) == TextView::npos)
        return "control byte " + std::to_string(byte) + where;
      ++at;
      continue;
    }
    const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
    if (length == 0 || byte > 0xF4 || at + length > output.size())
      return "a byte of no UTF-8 character" + where;
    char32_t codePoint = byte & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(output[at + i]);
      if ((next & 0xC0) != 0x80) return "a cut-off UTF-8 character" + where;
      codePoint = codePoint << 6 | (next & 0x3F);
    }
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < smallest[length] || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
      return "an overlong form or a surrogate" + where;
    if (codePoint <= 0x9F) return "a C1 control in UTF-8" + where;
    if ((codePoint >= 0x202A && codePoint <= 0x202E) || (codePoint >= 0x2066 && codePoint <= 0x2069))
      return "a bidirectional control" + where;
    at += length;
  }
  return "";
}
