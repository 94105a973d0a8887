#include "backends/sim/qvx_instrument.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "backends/command_bytes.h"

namespace {

constexpr TextView IDENTIFICATION = "QVX,SIMULATED,0,1.0";

// Event status register bits, and status byte bits.
constexpr unsigned char QUERY_ERROR = 0x04;
constexpr unsigned char COMMAND_ERROR = 0x20;
constexpr unsigned char MAV = 0x10;
constexpr unsigned char ESB = 0x20;

// A program message longer than this is not kept; it gives a command error.
constexpr size_t INPUT_LIMIT = 64 * 1024;
// Output that may stop at a byte is searched in blocks of this size.
constexpr size_t STOP_SEARCH_BLOCK = 4096;

// "HARDcopy:FORMat" -> its long form "HARDCOPY:FORMAT" or short form "HARD:FORM".
Text headerForm(TextView pattern, bool longForm) {
  Text result;
  for (char c : pattern) {
    if (std::islower(static_cast<unsigned char>(c))) {
      if (longForm) result += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else {
      result += c;
    }
  }
  return result;
}

// Whether a unit's header is the pattern: "*IDN?", "HEADer", "HARDcopy:FORMat?".
bool headerMatches(TextView pattern, const ProgramUnit& unit) {
  const bool query = pattern.ends_with('?');
  if (query) pattern.remove_suffix(1);
  if (query != unit.query) return false;
  const bool common = pattern.starts_with('*');
  if (common) pattern.remove_prefix(1);
  if (common != unit.common) return false;
  size_t i = 0;
  while (true) {
    const size_t colon = pattern.find(':');
    if (i >= unit.path.size() || !mnemonicMatches(unit.path[i], pattern.substr(0, colon)))
      return false;
    ++i;
    if (colon == TextView::npos) return i == unit.path.size();
    pattern.remove_prefix(colon + 1);
  }
}

// ON, OFF or a number (not 0 is on); nullopt for anything else.
std::optional<bool> booleanValue(TextView text) {
  if (mnemonicMatches(text, "ON")) return true;
  if (mnemonicMatches(text, "OFF")) return false;
  if (text.empty() || text.find_first_not_of("+-.0123456789") != TextView::npos) return {};
  return std::strtod(Text(text).c_str(), nullptr) != 0.0;
}

}  // namespace

struct QvxInstrument::Command {
  TextView header;
  size_t parameters;
  void (QvxInstrument::*run)(const ProgramUnit&, Reply&);
};

const QvxInstrument::Command QvxInstrument::COMMANDS[] = {
    {"*IDN?", 0, &QvxInstrument::identify},
    {"*RST", 0, &QvxInstrument::reset},
    {"*CLS", 0, &QvxInstrument::clearStatus},
    {"*ESR?", 0, &QvxInstrument::eventStatus},
    {"HEADer", 1, &QvxInstrument::setHeader},
    {"HEADer?", 0, &QvxInstrument::queryHeader},
    {"VERBose", 1, &QvxInstrument::setVerbose},
    {"VERBose?", 0, &QvxInstrument::queryVerbose},
    {"HARDcopy:FORMat?", 0, &QvxInstrument::queryFormat},
    {"HARDcopy", 1, &QvxInstrument::hardcopy},
    {"HARDcopy:STARt", 0, &QvxInstrument::startHardcopy},
};

QvxInstrument::QvxInstrument(const InstrumentSetup& setup)
    : address_(setup.primaryAddress),
      format_(setup.format),
      image_(setup.imageSize),
      stallAfter_(setup.stallAfter) {}

void QvxInstrument::interfaceClear() {
  listener_ = false;
  talker_ = false;
  serialPoll_ = false;
}

void QvxInstrument::command(unsigned char byte) {
  using namespace ieee488;
  byte &= COMMAND_MASK;
  if (byte == DCL || (byte == SDC && listener_)) {
    deviceClear();
  } else if (byte == SPE || byte == SPD) {
    serialPoll_ = byte == SPE;
  } else if (byte == UNL) {
    listener_ = false;
  } else if (byte >= LISTEN_BASE && byte < UNL) {
    if (byte - LISTEN_BASE == address_) listener_ = true;
  } else if (byte == UNT) {
    talker_ = false;
  } else if (byte >= TALK_BASE && byte < UNT) {
    talker_ = byte - TALK_BASE == address_;
  }
  // Anything else (GTL, LLO, GET, secondary addresses) changes nothing here.
}

void QvxInstrument::deviceClear() {
  input_.clear();
  messageStarted_ = false;
  inputOverflow_ = false;
  output_.clear();
}

unsigned char QvxInstrument::statusByte() const {
  return static_cast<unsigned char>((output_.empty() ? 0 : MAV) | (eventStatus_ ? ESB : 0));
}

void QvxInstrument::listen(const char* bytes, size_t n, bool eoiOnLast) {
  while (n > 0) {
    const auto* lineFeed = static_cast<const char*>(std::memchr(bytes, '\n', n));
    const size_t part = lineFeed ? static_cast<size_t>(lineFeed - bytes) : n;
    receive(bytes, part);  // even none: a bare line feed is a message too
    if (lineFeed) {
      endMessage();
      bytes += part + 1;
      n -= part + 1;
    } else {
      if (eoiOnLast) endMessage();
      n = 0;
    }
  }
}

void QvxInstrument::receive(const char* bytes, size_t n) {
  if (!messageStarted_) {
    if (!output_.empty()) eventStatus_ |= QUERY_ERROR;  // the query was interrupted
    output_.clear();
    messageStarted_ = true;
  }
  if (input_.size() + n > INPUT_LIMIT) {
    inputOverflow_ = true;
    return;
  }
  input_.append(bytes, n);
}

void QvxInstrument::endMessage() {
  Reply reply;
  if (inputOverflow_) {
    eventStatus_ |= COMMAND_ERROR;
  } else {
    const ParsedMessage parsed = parseProgramMessage(input_);
    for (const ProgramUnit& unit : parsed.units) execute(unit, reply);
    if (parsed.syntaxError) eventStatus_ |= COMMAND_ERROR;
  }
  input_.clear();
  messageStarted_ = false;
  inputOverflow_ = false;
  if (!reply.answers.empty()) {
    Text text;
    for (const Text& answer : reply.answers) text += (text.empty() ? "" : ";") + answer;
    text += '\n';
    const uint64_t length = text.size();
    output_.push_back({std::move(text), false, length, 0, true});
  }
  if (reply.startImage) {
    const bool stalls = stallAfter_.has_value();
    const uint64_t length = stalls ? std::min(*stallAfter_, image_.size()) : image_.size();
    output_.push_back({Text(), true, length, 0, !stalls});
  }
}

void QvxInstrument::execute(const ProgramUnit& unit, Reply& reply) {
  for (const Command& command : COMMANDS) {
    if (headerMatches(command.header, unit) && unit.parameters.size() == command.parameters) {
      (this->*command.run)(unit, reply);
      return;
    }
  }
  eventStatus_ |= COMMAND_ERROR;
}

void QvxInstrument::copyResponse(const Response& response, uint64_t offset, char* out,
                                 size_t n) const {
  const uint64_t from = response.sent + offset;
  if (response.image)
    image_.copy(from, out, n);
  else
    std::memcpy(out, response.text.data() + from, n);
}

// Bytes past the stop byte must not reach the caller's buffer: they are
// still the instrument's, held back for the next input. So the response is
// looked at a block at a time, and each block is copied out only up to the
// stop byte.
size_t QvxInstrument::copyToStop(const Response& response, char* out, size_t n,
                                 char stop) const {
  char block[STOP_SEARCH_BLOCK];
  size_t done = 0;
  while (done < n) {
    const size_t part = std::min(n - done, sizeof block);
    copyResponse(response, done, block, part);
    const void* found = std::memchr(block, stop, part);
    const size_t taken =
        found ? static_cast<size_t>(static_cast<const char*>(found) - block) + 1 : part;
    std::memcpy(out + done, block, taken);
    done += taken;
    if (found) break;
  }
  return done;
}

size_t QvxInstrument::talk(char* out, size_t max, int stopByte, bool& eoi) {
  eoi = false;
  if (max == 0) return 0;
  if (serialPoll_) {
    out[0] = static_cast<char>(statusByte());
    return 1;
  }
  if (output_.empty()) return 0;
  Response& response = output_.front();
  size_t n = static_cast<size_t>(std::min<uint64_t>(max, response.length - response.sent));
  if (n == 0) return 0;  // a stalled image: nothing more, ever
  if (stopByte < 0)
    copyResponse(response, 0, out, n);
  else
    n = copyToStop(response, out, n, static_cast<char>(stopByte));
  response.sent += n;
  if (response.sent == response.length && response.eoiAtEnd) {
    eoi = true;
    output_.pop_front();
  }
  return n;
}

Text QvxInstrument::withHeader(TextView header, TextView value) const {
  if (!header_) return Text(value);
  return ":" + headerForm(header, verbose_) + " " + Text(value);
}

void QvxInstrument::identify(const ProgramUnit&, Reply& reply) {
  reply.answers.emplace_back(IDENTIFICATION);
}

void QvxInstrument::reset(const ProgramUnit&, Reply&) {
  header_ = true;
  verbose_ = true;
}

void QvxInstrument::clearStatus(const ProgramUnit&, Reply&) { eventStatus_ = 0; }

void QvxInstrument::eventStatus(const ProgramUnit&, Reply& reply) {
  reply.answers.push_back(std::to_string(eventStatus_));
  eventStatus_ = 0;
}

void QvxInstrument::setSwitch(bool& setting, const ProgramUnit& unit) {
  if (const auto on = booleanValue(unit.parameters[0]))
    setting = *on;
  else
    eventStatus_ |= COMMAND_ERROR;
}

void QvxInstrument::setHeader(const ProgramUnit& unit, Reply&) { setSwitch(header_, unit); }

void QvxInstrument::queryHeader(const ProgramUnit&, Reply& reply) {
  reply.answers.push_back(withHeader("HEADer", header_ ? "1" : "0"));
}

void QvxInstrument::setVerbose(const ProgramUnit& unit, Reply&) { setSwitch(verbose_, unit); }

void QvxInstrument::queryVerbose(const ProgramUnit&, Reply& reply) {
  reply.answers.push_back(withHeader("VERBose", verbose_ ? "1" : "0"));
}

void QvxInstrument::queryFormat(const ProgramUnit&, Reply& reply) {
  reply.answers.push_back(withHeader("HARDcopy:FORMat", format_));
}

void QvxInstrument::hardcopy(const ProgramUnit& unit, Reply& reply) {
  if (mnemonicMatches(unit.parameters[0], "STARt"))
    startHardcopy(unit, reply);
  else
    eventStatus_ |= COMMAND_ERROR;
}

void QvxInstrument::startHardcopy(const ProgramUnit&, Reply& reply) { reply.startImage = true; }
