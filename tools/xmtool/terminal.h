// The terminal as xmtool play uses it: keys read raw and without echo from the terminal (standard
// input when it is one, else the controlling terminal, so that keys work with output redirected),
// the screen's size and its changes, and the terminal's own settings given back on every way out
// (return, exit, Ctrl-C, SIGTERM, SIGHUP, suspension; the stop signals themselves are signals.h's).
// Plain termios and ANSI sequences.
#pragma once

#include <string>

enum class Key {
  None,
  Space,
  Left,
  Right,
  Up,
  Down,
  Quit,
  Character,  // a printable character, in KeyPress::character
  Backspace,
  Escape,  // Escape on its own
  Other,
};

struct KeyPress {
  Key key = Key::None;
  char character = 0;
};

// Raw mode on the terminal's keyboard for as long as it lives; only one at a time.
class KeyboardTerminal {
 public:
  KeyboardTerminal();
  ~KeyboardTerminal();
  KeyboardTerminal(const KeyboardTerminal&) = delete;
  KeyboardTerminal& operator=(const KeyboardTerminal&) = delete;

  // False when there is no terminal to read keys from; why() says so.
  bool active() const { return active_; }
  const std::string& why() const { return why_; }
  // Waits up to timeoutMs for a key and reads it; arrow keys come as one escape sequence.
  KeyPress ReadKey(int timeoutMs);

 private:
  bool active_ = false;
  std::string why_;
};

// The full-screen view on standard output (a terminal): the alternate screen with a hidden cursor,
// left again by the destructor, at exit, on suspension and from the signal handlers.
class ScreenTerminal {
 public:
  ScreenTerminal();
  ~ScreenTerminal();
  ScreenTerminal(const ScreenTerminal&) = delete;
  ScreenTerminal& operator=(const ScreenTerminal&) = delete;

  // The size in character cells; 80 x 24 when the terminal does not say.
  int columns() const { return columns_; }
  int lines() const { return lines_; }
  // True once after the terminal was resized (or came back from suspension): the next frame is drawn
  // from a cleared screen at the new size.
  bool TakeResize();
  // Draws the lines from the top left, each cleared to its end, and clears below them.
  void Draw(const std::string& frame);

 private:
  void MeasureSize();
  int columns_ = 80;
  int lines_ = 24;
};

// True when standard output is a terminal.
bool OutputIsTerminal();
// True when the terminal's character set is UTF-8 (block characters, arrows).
bool TerminalSpeaksUtf8();
