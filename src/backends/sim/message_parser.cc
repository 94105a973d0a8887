#include "backends/sim/message_parser.h"

#include <cctype>

namespace {

// 488.2 white space: every byte up to the blank except the line feed, which
// terminates a message; a trailing line feed is let through as white space.
bool isWhite(unsigned char c) { return c <= ' '; }
bool isMnemonicStart(unsigned char c) { return std::isalpha(c) != 0; }
bool isMnemonicChar(unsigned char c) { return std::isalnum(c) != 0 || c == '_'; }
// Character and numeric program data: mnemonics, decimal numbers, suffixes.
bool isPlainDataChar(unsigned char c) {
  return std::isalnum(c) != 0 || c == '_' || c == '.' || c == '+' || c == '-';
}

constexpr size_t MNEMONIC_MAX_LENGTH = 12;

Text upper(TextView text) {
  Text result(text);
  for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return result;
}

class Parser {
 public:
  explicit Parser(TextView text) : text_(text) {}

  ParsedMessage run() {
    ParsedMessage parsed;
    skipWhite();
    if (atEnd()) return parsed;
    std::vector<Text> currentPath;
    while (true) {
      ProgramUnit unit;
      if (!parseUnit(unit, currentPath)) {
        parsed.syntaxError = true;
        return parsed;
      }
      parsed.units.push_back(std::move(unit));
      if (!take(';')) return parsed;  // parseUnit stopped at ";" or the end
      skipWhite();
      if (atEnd()) return parsed;  // a ";" before the terminator is let through
    }
  }

 private:
  bool atEnd() const { return at_ >= text_.size(); }
  unsigned char peek() const { return static_cast<unsigned char>(text_[at_]); }
  bool take(char c) {
    if (atEnd() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool skipWhite() {
    const size_t start = at_;
    while (!atEnd() && isWhite(peek())) ++at_;
    return at_ > start;
  }

  bool parseMnemonic(Text& mnemonic) {
    if (atEnd() || !isMnemonicStart(peek())) return false;
    const size_t start = at_;
    while (!atEnd() && isMnemonicChar(peek())) ++at_;
    if (at_ - start > MNEMONIC_MAX_LENGTH) return false;
    mnemonic = upper(text_.substr(start, at_ - start));
    return true;
  }

  bool parseHeader(ProgramUnit& unit, std::vector<Text>& currentPath) {
    Text mnemonic;
    if (take('*')) {
      unit.common = true;
      if (!parseMnemonic(mnemonic)) return false;
      unit.path = {mnemonic};
      return true;  // common commands leave the current path alone
    }
    if (take(':')) currentPath.clear();
    unit.path = currentPath;
    do {
      if (!parseMnemonic(mnemonic)) return false;
      unit.path.push_back(mnemonic);
    } while (take(':'));
    currentPath.assign(unit.path.begin(), unit.path.end() - 1);
    return true;
  }

  bool parseString(Text& value) {
    const char quote = text_[at_++];
    while (!atEnd()) {
      const char c = text_[at_++];
      if (c != quote) {
        value += c;
      } else if (take(quote)) {
        value += quote;
      } else {
        return true;
      }
    }
    return false;  // no closing quote
  }

  bool parseParameter(Text& value) {
    if (atEnd()) return false;
    if (peek() == '"' || peek() == '\'') return parseString(value);
    const size_t start = at_;
    while (!atEnd() && isPlainDataChar(peek())) ++at_;
    if (at_ == start) return false;
    value = text_.substr(start, at_ - start);
    return true;
  }

  bool parseParameters(ProgramUnit& unit) {
    do {
      skipWhite();
      Text value;
      if (!parseParameter(value)) return false;
      unit.parameters.push_back(std::move(value));
      skipWhite();
    } while (take(','));
    return true;
  }

  bool atUnitEnd() const { return atEnd() || text_[at_] == ';'; }

  // A header, "?", then parameters after white space; it must end at ";" or
  // at the end of the message.
  bool parseUnit(ProgramUnit& unit, std::vector<Text>& currentPath) {
    if (!parseHeader(unit, currentPath)) return false;
    unit.query = take('?');
    if (atUnitEnd()) return true;
    if (!skipWhite()) return false;  // the header runs into something else
    if (atUnitEnd()) return true;
    return parseParameters(unit) && atUnitEnd();
  }

  TextView text_;
  size_t at_ = 0;
};

}  // namespace

ParsedMessage parseProgramMessage(TextView message) { return Parser(message).run(); }

bool mnemonicMatches(TextView received, TextView pattern) {
  size_t shortLength = 0;
  while (shortLength < pattern.size() &&
         !std::islower(static_cast<unsigned char>(pattern[shortLength])))
    ++shortLength;
  const Text wanted = upper(received);
  return wanted == upper(pattern) || wanted == pattern.substr(0, shortLength);
}
