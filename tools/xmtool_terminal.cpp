// Raw terminal mode for xmtool play. The saved settings are restored by the destructor, at exit, and
// from the signal handlers (tcsetattr and write are async-signal-safe), so a player killed from
// outside leaves an echoing, line-mode terminal with its cursor showing.
#include "tools/xmtool_terminal.h"

#include <langinfo.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>

std::atomic<bool> QuitSignalled{false};

namespace {

constexpr char HideCursor[] = "\x1b[?25l";
constexpr char ShowCursor[] = "\x1b[?25h";
// Bytes that may follow an Escape within one key press: arrows arrive as ESC [ C in one burst.
constexpr int EscapeFollowMs = 25;

termios savedSettings{};
termios rawSettings{};
volatile sig_atomic_t rawActive = 0;

void WriteAll(const char* text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t written = ::write(STDOUT_FILENO, text, left);
    if (written <= 0) return;
    text += written;
    left -= static_cast<size_t>(written);
  }
}

void RestoreTerminal() {
  if (!rawActive) return;
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedSettings);
  WriteAll(ShowCursor);
}

void EnterRaw() {
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &rawSettings);
  WriteAll(HideCursor);
}

void OnQuitSignal(int) { QuitSignalled.store(true); }

// Ctrl-Z: the shell gets its terminal back while the player is stopped, and raw mode returns with it.
void OnSuspend(int) {
  RestoreTerminal();
  std::signal(SIGTSTP, SIG_DFL);
  ::raise(SIGTSTP);
}

void OnContinue(int) {
  std::signal(SIGTSTP, OnSuspend);
  if (rawActive) EnterRaw();
}

int ReadByte(int timeoutMs) {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  if (::poll(&input, 1, timeoutMs) <= 0) return -1;
  unsigned char byte = 0;
  if (::read(STDIN_FILENO, &byte, 1) != 1) return -1;
  return byte;
}

}  // namespace

void InstallQuitSignals() {
  struct sigaction action{};
  action.sa_handler = OnQuitSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(signal, &action, nullptr);
}

bool HaveTerminal() { return ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO); }

bool TerminalSpeaksUtf8() {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

RawTerminal::RawTerminal() {
  if (rawActive || ::tcgetattr(STDIN_FILENO, &savedSettings) != 0) return;
  rawSettings = savedSettings;
  // No line editing and no echo; signals stay on, so Ctrl-C and Ctrl-Z work as usual.
  rawSettings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  rawSettings.c_cc[VMIN] = 0;
  rawSettings.c_cc[VTIME] = 0;
  rawActive = 1;
  EnterRaw();
  static const bool restoreAtExit = std::atexit(RestoreTerminal) == 0;
  (void)restoreAtExit;
  std::signal(SIGTSTP, OnSuspend);
  std::signal(SIGCONT, OnContinue);
  active_ = true;
}

RawTerminal::~RawTerminal() {
  if (!active_) return;
  RestoreTerminal();
  rawActive = 0;
  std::signal(SIGTSTP, SIG_DFL);
  std::signal(SIGCONT, SIG_DFL);
}

Key RawTerminal::ReadKey(int timeoutMs) {
  const int byte = ReadByte(timeoutMs);
  if (byte < 0) return Key::None;
  if (byte == ' ') return Key::Space;
  if (byte == 'q' || byte == 'Q') return Key::Quit;
  if (byte != 0x1B) return Key::Other;
  const int second = ReadByte(EscapeFollowMs);
  if (second < 0) return Key::Quit;  // Escape on its own
  if (second != '[' && second != 'O') return Key::Other;
  const int third = ReadByte(EscapeFollowMs);
  if (third == 'C') return Key::Right;
  if (third == 'D') return Key::Left;
  return Key::Other;
}
