#include "console/redirected_input.h"

namespace {

constexpr uint8_t CARRIAGE_RETURN = 13;
constexpr uint8_t LINE_FEED = 10;

DecodedKey ownByte(uint8_t byte) { return {KeyMatch::NOT_MINE, characterKey(byte), 1}; }

}  // namespace

DecodedKey decodeRedirected(TextView bytes, uint8_t previous) {
  if (bytes.empty()) return {};
  const auto first = static_cast<uint8_t>(bytes[0]);
  // The line feed of a CR LF pair stays the ignored character 10.
  if (first == LINE_FEED && previous != CARRIAGE_RETURN)
    return {KeyMatch::NOT_MINE, characterKey(CARRIAGE_RETURN), 1};
  if (first < 0x80) return ownByte(first);
  const DecodedKey decoded = decodeUtf8Character(bytes);
  if (decoded.match == KeyMatch::COMPLETE && decoded.key.name == KeyName::NO_PICTURE) return ownByte(first);
  return decoded;
}

DecodedKey settleRedirected(TextView bytes, uint8_t previous) {
  const DecodedKey decoded = decodeRedirected(bytes, previous);
  if (decoded.match != KeyMatch::PARTIAL || bytes.empty()) return decoded;
  return ownByte(static_cast<uint8_t>(bytes[0]));
}
