// Keys from redirected standard input: each byte is the key that gives that
// character (13 ends the line, 8 deletes, 9 tabs, 27 erases, 3 breaks), but
// a UTF-8 character that has a picture from 128 to 255 in the PC character
// set is that one byte, as a UTF-8 terminal types it (ü, C3 BC, is 129),
// and a line feed that does not follow a carriage return ends the line as
// Enter does, since Linux text ends its lines with a line feed alone. Any
// other byte, also one of a UTF-8 character without such a picture, stays
// the byte it is, so that redirected input can carry every byte.
#pragma once

#include <cstdint>

#include "console/key_decoder.h"
#include "runtime/text.h"

// The first key of the bytes read so far: complete (a UTF-8 character whole)
// or not mine (one byte, its own character), or partial while they begin a
// UTF-8 character that more bytes may finish. previous: the byte read
// before bytes, across lines; 0 for the first.
DecodedKey decodeRedirected(TextView bytes, uint8_t previous);
// As decodeRedirected, when no more bytes come: a UTF-8 character cut off
// is its first byte as it is.
DecodedKey settleRedirected(TextView bytes, uint8_t previous);
