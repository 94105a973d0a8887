/*
 * Runs a program's output through libvterm and reads the resulting screen back as UTF-8 text.
 * While feed() hands over bytes, libvterm calls the static callbacks, which find their
 * TerminalScreen through the user pointer and update its cursor properties, bell count and
 * scrolled-off rows, or pass an answer on. The row readers keep no copy of the screen: they ask
 * libvterm for its cells at each call.
 */
#include "harness/terminal_screen.h"

#include <vterm.h>

namespace {

// The lead byte carries the top bits and each further byte six more: 0x20AC takes the third branch
// and becomes E2 82 AC.
void appendUtf8(std::string& text, uint32_t c) {
  if (c < 0x80) {
    text += static_cast<char>(c);
  } else if (c < 0x800) {
    text += static_cast<char>(0xC0 | (c >> 6));
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    text += static_cast<char>(0xE0 | (c >> 12));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (c >> 18));
    text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// An empty cell becomes one blank, which keeps later text in its column. A cell can hold a base
// character and combining ones; a 0 ends them only when the array isn't full, hence both loop
// conditions.
void appendCell(std::string& text, const VTermScreenCell& cell) {
  if (cell.chars[0] == 0) {
    text += ' ';
    return;
  }
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) appendUtf8(text, cell.chars[i]);
}

std::string trimmed(std::string text) {
  // For a string of blanks only, npos + 1 wraps to 0 and everything is erased; "ab  " is cut from
  // index 2.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace

struct TerminalScreenCallbacks {
  static TerminalScreen& screen(void* user) { return *static_cast<TerminalScreen*>(user); }

  static int setTermProp(VTermProp prop, VTermValue* value, void* user) {
    TerminalCursor& cursor = screen(user).cursor_;
    if (prop == VTERM_PROP_CURSORVISIBLE) cursor.visible = value->boolean != 0;
    if (prop == VTERM_PROP_CURSORBLINK) cursor.blinking = value->boolean != 0;
    if (prop == VTERM_PROP_CURSORSHAPE) {
      // A shape that is neither underline nor bar counts as a block.
      cursor.style = value->number == VTERM_PROP_CURSORSHAPE_UNDERLINE ? CursorStyle::UNDERLINE
                     : value->number == VTERM_PROP_CURSORSHAPE_BAR_LEFT ? CursorStyle::BAR
                                                                         : CursorStyle::BLOCK;
    }
    return 1;
  }

  static int bell(void* user) {
    ++screen(user).bells_;
    return 1;
  }

  static int pushLine(int columns, const VTermScreenCell* cells, void* user) {
    std::string text;
    for (int column = 0; column < columns; ++column) appendCell(text, cells[column]);
    screen(user).scrolledOff_.push_back(trimmed(text));
    return 1;
  }

  static void output(const char* bytes, size_t length, void* user) {
    try {
      // Runs inside feed(); answers are dropped until onAnswer has set a receiver.
      if (screen(user).answer_) screen(user).answer_(std::string_view(bytes, length));
    } catch (...) {
      // No exception crosses libvterm; a program that takes no keys shows
      // in the test's own waits.
    }
  }
};

TerminalScreen::TerminalScreen(int rows, int columns) : rows_(rows), columns_(columns) {
  vt_ = vterm_new(rows, columns);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, TerminalScreenCallbacks::output, this);
  VTermScreen* screen = vterm_obtain_screen(vt_);
  // Static because libvterm keeps the pointer, not a copy. The null entries are events that aren't
  // followed.
  static const VTermScreenCallbacks callbacks = {
      nullptr, nullptr, nullptr, TerminalScreenCallbacks::setTermProp, TerminalScreenCallbacks::bell, nullptr,
      TerminalScreenCallbacks::pushLine, nullptr};
  vterm_screen_set_callbacks(screen, &callbacks, this);
  // The reset comes last, so that the cursor properties it sets already reach the callbacks.
  vterm_screen_reset(screen, 1);
}

TerminalScreen::~TerminalScreen() { vterm_free(vt_); }

void TerminalScreen::feed(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

std::string TerminalScreen::row(int r) const {
  VTermScreen* screen = vterm_obtain_screen(vt_);
  std::string text;
  for (int column = 0; column < columns_; ++column) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen, VTermPos{r - 1, column}, &cell);
    appendCell(text, cell);
    // A double-width character is stored in the first of its two columns; the second is passed
    // over.
    if (cell.width == 2) ++column;
  }
  return text;
}

std::string TerminalScreen::rowText(int r) const { return trimmed(row(r)); }

std::string TerminalScreen::screenText() const {
  std::string text;
  for (int r = 1; r <= rows_; ++r) text += rowText(r) + "\n";
  return text;
}

bool TerminalScreen::shows(std::string_view text) const {
  for (int r = 1; r <= rows_; ++r) {
    // Searches the untrimmed row, so text that ends in blanks is found too; text wrapped over two
    // rows is not.
    if (row(r).find(text) != std::string::npos) return true;
  }
  return false;
}

TerminalCursor TerminalScreen::cursor() const {
  VTermPos position{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &position);
  // Visibility, shape and blinking come from the callbacks, the place from libvterm, whose 0, 0 is
  // row 1, column 1 here.
  TerminalCursor cursor = cursor_;
  cursor.row = position.row + 1;
  cursor.column = position.col + 1;
  return cursor;
}
