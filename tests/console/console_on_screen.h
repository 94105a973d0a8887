// A whole console in one hand, in process: built on ports that record what
// it writes and play the keys of a script, its terminal output shown on a
// libvterm screen. Nothing waits: a pause in the script is time passing.
//
//   ConsoleOnScreen c({.rows = 5});
//   c.keys.type("ab\r");
//   EXPECT_EQ(inputText(c.console, ""), "ab");
//   EXPECT_EQ(c.screen.rowText(1), "? ab");
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "console/console.h"
#include "harness/terminal_screen.h"

struct ScreenOptions {
  int rows = 25;
  int columns = 80;
  // Shown on the terminal before the console starts; its cursor starts
  // where this leaves the terminal's.
  std::string shownBefore;
  bool inputRedirected = false;
  bool outputRedirected = false;
  TerminalKind kind = TerminalKind::XTERM_LIKE;
};

// Keys as a script: bursts of bytes, each arriving in one read, pauses, and
// checks run while the console waits for a key.
class ScriptedKeys : public KeyboardInput {
 public:
  // A check that never ran fails the test.
  ~ScriptedKeys() override;
  void type(std::string bytes) { script_.push_back({Step::BYTES, std::move(bytes), {}}); }
  // Time passes with nothing typed: a wait for the rest of an escape
  // sequence gives up.
  void pause() { script_.push_back({Step::PAUSE, {}, {}}); }
  // Runs when the console next waits for a key as long as it takes.
  void then(std::function<void()> check) { script_.push_back({Step::CHECK, {}, std::move(check)}); }

  // Bytes of the script, as they come; once it is played out, a wait for
  // ever finds the input ended.
  InputRead read(char* room, size_t capacity, int timeoutMs) override;
  void discard() override { ++discards_; }
  bool pause(int) override { return true; }
  int discards() const { return discards_; }

 private:
  struct Step {
    enum Kind { BYTES, PAUSE, CHECK } kind;
    std::string bytes;
    std::function<void()> check;
  };
  std::deque<Step> script_;
  int discards_ = 0;
};

// Records each piece it is sent, and shows it on a screen when given one.
class RecordingSink : public OutputSink {
 public:
  explicit RecordingSink(TerminalScreen* screen = nullptr) : screen_(screen) {}
  Sent send(TextView bytes) override;
  std::string bytes;
  std::vector<std::string> pieces;

 private:
  TerminalScreen* screen_;
};

class ConsoleOnScreen : public ConsolePorts {
 public:
  // Starts the console; its terminal is both streams unless options
  // redirect them.
  explicit ConsoleOnScreen(const ScreenOptions& options = {});

  ConsoleFound open() override;
  OutputSink& standardOutput() override { return standardOutputSink; }
  OutputSink& terminal() override { return terminalSink; }
  KeyboardInput& keyboard() override { return keys; }
  void restoreModes() override { ++restores; }

  ScreenOptions options;
  TerminalScreen screen;
  ScriptedKeys keys;
  RecordingSink standardOutputSink;  // standard output when redirected
  RecordingSink terminalSink;        // the terminal's screen
  int restores = 0;
  Console console;
};
