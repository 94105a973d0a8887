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

// A bulk header: MsgID, bTag, its inverse, TransferSize (little-endian)
// and bmTransferAttributes; the three bytes after them zero. The host's
// messages and the simulated device's replies are both built on it.
Text usbtmcHeader(uint8_t id, uint8_t tag, uint32_t size, uint8_t attributes);
// TransferSize, bytes 4 to 7 of a header of at least USBTMC_HEADER_BYTES.
uint32_t usbtmcTransferSize(TextView header);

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
  uint8_t tag = 0;  // the reply's own bTag
};

enum class ReplyCheck {
  REFUSED,     // not a DEV_DEP_MSG_IN, a broken bTagInverse, a bad size
  MATCHED,     // a DEV_DEP_MSG_IN of the request's bTag
  OTHER_TAG,   // sound in every way but its bTag, which is not the request's
};

// Checks a whole bulk-in transfer against the request tag and count asked:
// the DEV_DEP_MSG_IN id, the tag's inverse consistent with the reply's own
// tag, a size within count and within what arrived, and whether the tag is
// the request's. Some devices answer with a tag of their own: the caller
// decides whether such a reply can only be the answer it waits for.
ReplyCheck parseDevDepMsgIn(TextView received, uint8_t tag, uint32_t count, MsgIn& reply);

// How many bytes to ask of one REQUEST_DEV_DEP_MSG_IN when up to want are
// wanted (want >= 1) and the Bulk-IN endpoint's packets hold packetBytes.
// The driver reads bulk-in into 4096-byte URBs, each done only when full or
// at a short packet; a device may end a transfer that is as long as asked
// on a packet boundary without a zero-length packet. So the count asked
// keeps a whole reply (header, bytes, alignment) off every packet boundary
// (a whole reply is shorter than a URB, so none fills one); only a want of
// 4 or less, whose reply of 16 bytes cannot be made shorter, is asked as it
// is. At most USBTMC_MAX_IN_BYTES.
uint32_t requestCount(size_t want, size_t packetBytes);

// A whole bulk transfer as the wire trace shows it: its header (MsgID,
// bTag, size, attributes) and the data bytes of a DEV_DEP message:
// DEV_DEP_MSG_IN bTag 2 size 4 attributes 0x01 (EOM) "BMP\n" (4 bytes).
// fromDevice tells a DEV_DEP_MSG_IN from a REQUEST_DEV_DEP_MSG_IN (both 2).
std::string describeBulk(TextView transfer, bool fromDevice);
