// USBTMC bulk messages as the driver's asynchronous interface carries them:
// raw, so the program numbers each transfer (bTag), writes each header and
// checks each reply's. Sizes follow the driver: one bulk URB holds 4096
// bytes, and every transfer here fits in one, so a reply always ends in a
// short packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/text.h"

constexpr size_t USBTMC_HEADER_BYTES = 12;
constexpr size_t USBTMC_URB_BYTES = 4096;
// The most data bytes of one DEV_DEP_MSG_OUT: header and data fill one URB.
constexpr size_t USBTMC_MAX_OUT_BYTES = USBTMC_URB_BYTES - USBTMC_HEADER_BYTES;
// The most data bytes asked of one reply: with its header and the trailing
// alignment bytes a device may add (up to a packet, 1024 bytes at most) it
// stays shorter than a URB, so the whole reply ends within one.
constexpr size_t USBTMC_MAX_IN_BYTES = USBTMC_URB_BYTES - USBTMC_HEADER_BYTES - 1024;

// bTag numbers 1 to 255 in turn; 0 is never used.
class BulkTags {
 public:
  uint8_t next();

 private:
  uint8_t last_ = 0;
};

// DEV_DEP_MSG_OUT: header, bytes, and zero bytes to a multiple of four;
// EOM set when endOfMessage. bytes holds at most USBTMC_MAX_OUT_BYTES.
Text devDepMsgOut(uint8_t tag, TextView bytes, bool endOfMessage);
// REQUEST_DEV_DEP_MSG_IN for at most count bytes, with no termination
// character (the end of a message is its EOM alone).
Text requestDevDepMsgIn(uint8_t tag, uint32_t count);

struct MsgIn {
  TextView bytes;  // the data bytes, alignment bytes left out
  bool endOfMessage = false;
};

// Checks a whole bulk-in transfer against the request tag and count asked:
// the DEV_DEP_MSG_IN id, the tag and its inverse, a size within count and
// within what arrived. False for a reply that fails any of them.
bool parseDevDepMsgIn(TextView received, uint8_t tag, uint32_t count, MsgIn& reply);

// A whole bulk transfer as the wire trace shows it: its header (MsgID,
// bTag, size, attributes) and the data bytes of a DEV_DEP message:
// DEV_DEP_MSG_IN bTag 2 size 4 attributes 0x01 (EOM) "BMP\n" (4 bytes).
// fromDevice tells a DEV_DEP_MSG_IN from a REQUEST_DEV_DEP_MSG_IN (both 2).
std::string describeBulk(TextView transfer, bool fromDevice);
