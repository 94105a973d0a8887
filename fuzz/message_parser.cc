// Any bytes as a program message to the simulated instrument. The parser
// never fails; the units it gives have non-empty upper-case mnemonics of
// at most 12 characters, and written out again in one plain form (absolute
// headers, every parameter quoted) they parse back to the same units.
//
// The first byte also splits the rest into a received mnemonic and a
// pattern for mnemonicMatches, whose answer does not depend on the case of
// the received text.
#include <cctype>

#include "backends/sim/message_parser.h"
#include "fuzz_check.h"

namespace {

bool sameUnit(const ProgramUnit& a, const ProgramUnit& b) {
  return a.common == b.common && a.path == b.path && a.query == b.query &&
         a.parameters == b.parameters;
}

bool sameUnits(const std::vector<ProgramUnit>& a, const std::vector<ProgramUnit>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!sameUnit(a[i], b[i])) return false;
  }
  return true;
}

void requireMnemonic(const Text& mnemonic) {
  require(!mnemonic.empty() && mnemonic.size() <= 12, "a mnemonic has 1 to 12 characters");
  require(std::isalpha(static_cast<unsigned char>(mnemonic.front())) != 0,
          "a mnemonic begins with a letter");
  for (unsigned char c : mnemonic) {
    require(std::islower(c) == 0, "a mnemonic is upper-cased");
  }
}

void requireUnit(const ProgramUnit& unit) {
  require(!unit.path.empty(), "a unit has a header");
  require(!unit.common || unit.path.size() == 1, "a common header is one mnemonic");
  for (const Text& mnemonic : unit.path) requireMnemonic(mnemonic);
}

Text quoted(const Text& parameter) {
  Text text = "\"";
  for (char c : parameter) text += c == '"' ? Text("\"\"") : Text(1, c);
  return text + '"';
}

Text writtenOut(const std::vector<ProgramUnit>& units) {
  Text message;
  for (const ProgramUnit& unit : units) {
    if (!message.empty()) message += ';';
    if (unit.common) message += '*';
    for (const Text& mnemonic : unit.path) message += (unit.common ? "" : ":") + mnemonic;
    if (unit.query) message += '?';
    for (size_t i = 0; i < unit.parameters.size(); ++i) {
      message += (i == 0 ? " " : ",") + quoted(unit.parameters[i]);
    }
  }
  return message;
}

Text caseChanged(TextView text, int (*change)(int)) {
  Text result(text);
  for (char& c : result) c = static_cast<char>(change(static_cast<unsigned char>(c)));
  return result;
}

void checkMnemonicMatches(TextView bytes) {
  if (bytes.empty()) return;
  const size_t split = std::min<size_t>(static_cast<unsigned char>(bytes[0]), bytes.size() - 1);
  const TextView received = bytes.substr(1, split), pattern = bytes.substr(1 + split);
  const bool matches = mnemonicMatches(received, pattern);
  require(mnemonicMatches(caseChanged(received, ::toupper), pattern) == matches &&
              mnemonicMatches(caseChanged(received, ::tolower), pattern) == matches,
          "the case of a received mnemonic makes no difference");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TextView message = bytesOf(data, size);
  const ParsedMessage parsed = parseProgramMessage(message);
  for (const ProgramUnit& unit : parsed.units) requireUnit(unit);
  const ParsedMessage again = parseProgramMessage(writtenOut(parsed.units));
  require(!again.syntaxError && sameUnits(again.units, parsed.units),
          "the units written out parse back to themselves");
  checkMnemonicMatches(message);
  return 0;
}
