// Text from outside the program (a server's words, an instrument's
// identity, a host path, the environment) on its way to a terminal. Each
// character that could act on the terminal, or reorder what it shows, is
// taken out: the C0 controls (0 to 31), DEL, the C1 controls (128 to 159,
// as a raw byte or in UTF-8: C2 9B is CSI), and the bidirectional
// embeddings, overrides and isolates (U+202A to U+202E, U+2066 to U+2069).
// A byte that is not part of a well-formed UTF-8 character (a lone 0xA0 to
// 0xFF, a cut-off sequence, an overlong form, a surrogate) counts as such a
// character too: a terminal that decodes it some other way might find a
// control in it. Well-formed UTF-8 otherwise (é, CJK) passes unchanged.
#pragma once

#include <cstddef>
#include <string>

#include "runtime/text.h"

// The first character of bytes (not empty): its length in bytes, and
// whether it may be shown as it is.
struct OutsideCharacter {
  size_t length;
  bool safe;
};
OutsideCharacter outsideCharacter(TextView bytes);

// text with each character that may not be shown as it is replaced by '?'.
std::string neutralised(TextView text);
// One byte as the wire trace writes a byte it does not show: \xHH.
void appendHexByte(std::string& out, unsigned char byte);
// Whether '\' is written as \x5C too: in text that holds no escapes of its
// own, so that each '\' in it begins one; kept where quoted data already
// escaped is part of the text.
enum class Backslash { KEPT, ESCAPED };
// text with the bytes of each such character written as \xHH, as the wire
// trace shows bytes.
std::string escapedBytes(TextView text, Backslash backslash = Backslash::KEPT);
