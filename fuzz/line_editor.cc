// Bytes from a terminal or from redirected input, turned into keys and
// applied to the input line.
//
// The decoder's promises: it uses no more bytes than it is given and at
// least one when it answers; a partial answer covers only a short begun
// sequence (of Esc, or of a UTF-8 character); and an answer given on the
// bytes received so far is the one that all the bytes still to come would
// give. A redirected key is one byte, its own character, or a whole UTF-8
// character as the byte that the terminal's decoder gives it. The line's: the cursor stays within the line and the line within
// INPUT_LINE_MAX; the redraw ranges lie inside the line and keep the screen a
// true picture of it; a refused key leaves the line alone; collected typing
// does what the keys one by one would.
//
// Input: byte 0 is the terminal's erase character, byte 1 holds the flags
// below, byte 2 is how many bytes arrive at a time (0: all at once); the
// rest are the bytes.
#include <algorithm>

#include "console/key_decoder.h"
#include "console/line_editor.h"
#include "console/redirected_input.h"
#include "fuzz_check.h"

namespace {

constexpr uint8_t REDIRECTED = 1;  // the bytes come from redirected input
constexpr uint8_t COLLECT = 2;     // typing keys that wait together are typed as one change
constexpr uint8_t PAUSES = 4;      // each arrival is followed by a pause, which settles
constexpr size_t HEADER_SIZE = 3;

bool sameDecoding(const DecodedKey& a, const DecodedKey& b) {
  return a.match == b.match && a.key == b.key && a.used == b.used;
}

bool sameLine(const InputLine& a, const InputLine& b) {
  return a.lineText == b.lineText && a.linePosition == b.linePosition &&
         a.insertMode == b.insertMode;
}

// One input line and the screen cells that show it, from where it begins.
class EditedLine {
 public:
  void apply(Key key, bool collect) {
    if (collect && waiting_.hold(key)) {
      if (waiting_.full()) typeWaiting();
      return;
    }
    typeWaiting();
    const InputLine before = line_;
    const LineChange change = applyKey(line_, key);
    requireKeyChange(before, change);
    draw(change);
    // Enter and the break end the line; the next key begins a new one.
    if (change.action == LineAction::ENTER || change.action == LineAction::BREAK) *this = {};
  }

  // The waiting typing keys, as the input line types them when no more are
  // waiting behind them.
  void typeWaiting() {
    if (waiting_.empty()) return;
    InputLine oneByOne = line_;
    bool refused = false;
    for (char c : waiting_.bytes()) refused |= applyKey(oneByOne, characterKey(c)).bell;
    const LineChange change = waiting_.typeInto(line_);
    require(sameLine(line_, oneByOne), "collected typing does what the keys one by one do");
    require(change.bell == refused, "collected typing sounds the bell when a key would");
    requireLineBounds();
    draw(change);
  }

 private:
  void requireLineBounds() const {
    require(line_.linePosition <= line_.lineText.size(), "the cursor is within the line");
    require(line_.lineText.size() <= INPUT_LINE_MAX, "the line holds at most 255 bytes");
  }

  void requireKeyChange(const InputLine& before, const LineChange& change) const {
    requireLineBounds();
    require(change.modeChanged == (line_.insertMode != before.insertMode),
            "modeChanged tells whether the mode changed");
    // A key that switches insert mode off does so even when it is refused
    // (Right at the end of a full line); modeChanged then says so.
    if (change.bell) {
      require(line_.lineText == before.lineText && line_.linePosition == before.linePosition &&
                  change.redrawFrom == change.redrawTo && change.blankCells == 0,
              "a refused key leaves the line and the screen alone");
    }
    if (change.action == LineAction::ENTER || change.action == LineAction::BREAK) {
      require(line_.linePosition == line_.lineText.size() && !line_.insertMode,
              "Enter and the break leave the cursor at the end, in overwrite mode");
    }
    if (change.action == LineAction::KEY_LABELS) {
      require(sameLine(line_, before), "Ctrl-T leaves the line alone");
    }
  }

  void put(size_t at, TextView cells) {
    if (screen_.size() < at + cells.size()) screen_.resize(at + cells.size(), ' ');
    screen_.replace(at, cells.size(), cells);
  }

  void draw(const LineChange& change) {
    const Text& text = line_.lineText;
    require(change.redrawFrom <= change.redrawTo && change.redrawTo <= text.size(),
            "the redraw range lies inside the line");
    put(change.redrawFrom, TextView(text).substr(change.redrawFrom,
                                                 change.redrawTo - change.redrawFrom));
    put(text.size(), Text(change.blankCells, ' '));
    require(screen_.size() >= text.size() && screen_.compare(0, text.size(), text) == 0,
            "the screen shows the line");
    require(screen_.find_first_not_of(' ', text.size()) == Text::npos,
            "the cells after the line are blank");
  }

  InputLine line_;
  Text screen_;
  TypingBatch waiting_;
};

// Bytes from a terminal, received a few at a time.
class Terminal {
 public:
  Terminal(TextView stream, uint8_t eraseByte, bool collect)
      : stream_(stream), eraseByte_(eraseByte), collect_(collect) {}

  void receive(size_t count) { received_ = std::min(stream_.size(), received_ + count); }
  bool allReceived() const { return received_ == stream_.size(); }

  // Decodes what has come, and with a pause settles what waits.
  void decode(EditedLine& line, bool paused) {
    while (taken_ < received_) {
      const TextView waiting = stream_.substr(taken_, received_ - taken_);
      DecodedKey decoded = decodeKey(waiting, eraseByte_);
      requireDecoded(waiting, decoded);
      if (decoded.match == KeyMatch::PARTIAL) {
        if (!paused) break;
        decoded = settleKey(waiting, eraseByte_);
        require(decoded.match != KeyMatch::PARTIAL && decoded.used >= 1 &&
                    decoded.used <= waiting.size(),
                "a settled key uses some of the bytes it has");
      } else {
        require(sameDecoding(decodeKey(stream_.substr(taken_), eraseByte_), decoded),
                "bytes still to come do not change a key already decoded");
      }
      taken_ += decoded.used;
      line.apply(decoded.key, collect_);
    }
    line.typeWaiting();
  }

 private:
  void requireDecoded(TextView waiting, const DecodedKey& decoded) const {
    require(decoded.used <= waiting.size(), "the decoder uses no more bytes than it has");
    if (decoded.match == KeyMatch::PARTIAL) {
      // A UTF-8 character is at most four bytes long.
      const bool utf8Begun = static_cast<unsigned char>(waiting.front()) >= 0xC0 && waiting.size() < 4;
      require(waiting.size() < KEY_SEQUENCE_MAX && (waiting.front() == '\033' || utf8Begun),
              "only a short sequence begun by Esc, or a UTF-8 character begun, is partial");
    } else if (decoded.match == KeyMatch::NOT_MINE) {
      require(decoded.used == 1 && decoded.key == characterKey(waiting.front()),
              "a byte that is not the decoder's is its own character");
    } else {
      require(decoded.used >= 1, "a complete key uses at least one byte");
    }
    const bool functionKey = decoded.key.name >= KeyName::FUNCTION &&
                             decoded.key.name <= KeyName::ALT_FUNCTION;
    require(!functionKey || (decoded.key.code >= 1 && decoded.key.code <= 12),
            "function keys are numbered 1 to 12");
  }

  TextView stream_;
  uint8_t eraseByte_;
  bool collect_;
  size_t received_ = 0;
  size_t taken_ = 0;
};

void fromTerminal(TextView stream, uint8_t eraseByte, uint8_t flags, size_t arrival) {
  EditedLine line;
  Terminal terminal(stream, eraseByte, (flags & COLLECT) != 0);
  while (!terminal.allReceived()) {
    terminal.receive(arrival);
    terminal.decode(line, (flags & PAUSES) != 0);
  }
  terminal.decode(line, true);
}

// What a redirected key of the bytes may be: one byte, its own character
// (a lone line feed Enter), or a whole UTF-8 character as the byte above
// ASCII that the terminal's decoder gives it.
void requireRedirected(TextView waiting, uint8_t previous, const DecodedKey& decoded) {
  require(decoded.used <= waiting.size(), "the decoder uses no more bytes than it has");
  const auto first = static_cast<uint8_t>(waiting.front());
  if (decoded.match == KeyMatch::PARTIAL) {
    require(first >= 0xC0 && waiting.size() < 4, "only a UTF-8 character begun is partial");
  } else if (decoded.match == KeyMatch::NOT_MINE) {
    const bool lineEnd = first == 10 && previous != 13;
    require(decoded.used == 1 && decoded.key == characterKey(lineEnd ? 13 : first),
            "a redirected byte is its own character, a lone line feed Enter");
  } else {
    const DecodedKey typed = decodeUtf8Character(waiting);
    require(decoded.used >= 2 && sameDecoding(decoded, typed) && decoded.key.code >= 0x80,
            "a UTF-8 character is the byte of its picture, as typed");
  }
}

// Redirected bytes, received a few at a time; the last arrival ends them.
void fromRedirectedInput(TextView stream, uint8_t flags, size_t arrival) {
  EditedLine line;
  uint8_t previous = 0;
  size_t taken = 0;
  for (size_t received = 0; taken < stream.size();) {
    received = std::min(stream.size(), received + arrival);
    while (taken < received) {
      const TextView waiting = stream.substr(taken, received - taken);
      DecodedKey decoded = decodeRedirected(waiting, previous);
      requireRedirected(waiting, previous, decoded);
      if (decoded.match == KeyMatch::PARTIAL) {
        if (received < stream.size()) break;
        decoded = settleRedirected(waiting, previous);
        require(decoded.match == KeyMatch::NOT_MINE && decoded.used == 1,
                "a UTF-8 character cut off by the end is its bytes");
      } else {
        require(sameDecoding(decodeRedirected(stream.substr(taken), previous), decoded),
                "bytes still to come do not change a key already decoded");
      }
      previous = static_cast<uint8_t>(waiting[decoded.used - 1]);
      taken += decoded.used;
      line.apply(decoded.key, (flags & COLLECT) != 0);
    }
  }
  line.typeWaiting();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < HEADER_SIZE) return 0;
  const uint8_t eraseByte = data[0], flags = data[1];
  const size_t arrival = data[2] == 0 ? size : data[2];
  const TextView stream = bytesOf(data + HEADER_SIZE, size - HEADER_SIZE);
  if (flags & REDIRECTED) {
    fromRedirectedInput(stream, flags, arrival);
  } else {
    fromTerminal(stream, eraseByte, flags, arrival);
  }
  return 0;
}
