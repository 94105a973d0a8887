// A terminal's screen through libvterm: bytes in, and what a person would
// see out (the rows, the cursor's place, visibility and shape, the bells,
// the rows scrolled off the top). The pseudo-terminal sessions and the
// in-process console tests both look through it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;

enum class CursorStyle { BLOCK, UNDERLINE, BAR };

struct TerminalCursor {
  int row = 1;  // from 1
  int column = 1;
  bool visible = true;
  CursorStyle style = CursorStyle::BLOCK;
  bool blinking = true;
};

class TerminalScreen {
 public:
  TerminalScreen(int rows, int columns);
  ~TerminalScreen();
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;

  // What the terminal sends back to the program (its answers to queries),
  // in the pieces libvterm hands over.
  void onAnswer(std::function<void(std::string_view)> answer) { answer_ = std::move(answer); }
  // Bytes the terminal receives.
  void feed(std::string_view bytes);

  int rows() const { return rows_; }
  // Row r (from 1) as UTF-8, every column, empty cells as blanks.
  std::string row(int r) const;
  // The same without its trailing blanks.
  std::string rowText(int r) const;
  // Every row's text, one a line, for failure messages.
  std::string screenText() const;
  // text appears on some row.
  bool shows(std::string_view text) const;
  // Rows that scrolled off the top of the whole screen, oldest first.
  const std::vector<std::string>& scrolledOff() const { return scrolledOff_; }
  TerminalCursor cursor() const;
  int bells() const { return bells_; }

 private:
  friend struct TerminalScreenCallbacks;

  int rows_;
  int columns_;
  VTerm* vt_ = nullptr;
  std::function<void(std::string_view)> answer_;
  int bells_ = 0;
  TerminalCursor cursor_;
  std::vector<std::string> scrolledOff_;
};
