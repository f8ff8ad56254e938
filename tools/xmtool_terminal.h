// The terminal as xmtool play uses it: raw keyboard input without echo, a hidden cursor, and the
// terminal's own settings given back on every way out (return, exit, Ctrl-C, SIGTERM, SIGHUP,
// suspension). Plain termios and ANSI sequences; no library needed for one status block.
#pragma once

#include <atomic>
#include <string>

enum class Key { None, Space, Left, Right, Quit, Other };

// Set by SIGINT, SIGTERM, SIGHUP and SIGQUIT once InstallQuitSignals ran; the caller's loop ends.
extern std::atomic<bool> QuitSignalled;
// Turns those signals into QuitSignalled, so that playback is stopped the ordinary way.
void InstallQuitSignals();

// Raw mode on standard input for as long as it lives; only one at a time.
class RawTerminal {
 public:
  RawTerminal();
  ~RawTerminal();
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  bool active() const { return active_; }
  // Waits up to timeoutMs for a key and reads it; arrow keys come as one escape sequence, a lone
  // Escape quits.
  Key ReadKey(int timeoutMs);

 private:
  bool active_ = false;
};

// True when standard input and output both are terminals.
bool HaveTerminal();
// True when the terminal's character set is UTF-8 (block characters for the level meters).
bool TerminalSpeaksUtf8();
