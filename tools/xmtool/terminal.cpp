// Raw keys and the full-screen view for xmtool play. The saved keyboard settings and the screen are
// given back by the destructors, at exit, and from the signal handlers (tcsetattr and write are
// async-signal-safe), so a player killed from outside leaves an echoing, line-mode terminal with its
// cursor showing and the shell's screen back in place.
#include "tools/xmtool/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char EnterScreen[] = "\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J";
constexpr char LeaveScreen[] = "\x1b[?25h\x1b[?1049l";
// Bytes that may follow an Escape within one key press: arrows arrive as ESC [ C in one burst.
constexpr int EscapeFollowMs = 25;

// Shared with the signal handlers; written only by the main thread outside them.
termios savedSettings{};
termios rawSettings{};
volatile sig_atomic_t keyboardFd = -1;
volatile sig_atomic_t keyboardRaw = 0;
volatile sig_atomic_t screenShown = 0;
volatile sig_atomic_t resized = 0;

void WriteAll(int fd, const char* text, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, text, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text += written;
    size -= static_cast<size_t>(written);
  }
}

void WriteText(const char* text) { WriteAll(STDOUT_FILENO, text, std::strlen(text)); }

// What every way out does: the keyboard's settings back, the shell's screen back.
void RestoreTerminal() {
  if (keyboardRaw) ::tcsetattr(keyboardFd, TCSAFLUSH, &savedSettings);
  if (screenShown) WriteText(LeaveScreen);
}

void TakeTerminal() {
  if (keyboardRaw) ::tcsetattr(keyboardFd, TCSAFLUSH, &rawSettings);
  if (screenShown) WriteText(EnterScreen);
}

void RestoreAtExit() {
  static const bool registered = std::atexit(RestoreTerminal) == 0;
  (void)registered;
}

extern "C" void OnResize(int) { resized = 1; }

// Ctrl-Z: the shell gets its terminal back while the player is stopped, and the player's returns with it.
extern "C" void OnSuspend(int) {
  RestoreTerminal();
  std::signal(SIGTSTP, SIG_DFL);
  ::raise(SIGTSTP);
}

extern "C" void OnContinue(int) {
  std::signal(SIGTSTP, OnSuspend);
  TakeTerminal();
  resized = 1;
}

void CatchSuspension() {
  std::signal(SIGTSTP, OnSuspend);
  std::signal(SIGCONT, OnContinue);
}

int ReadByte(int fd, int timeoutMs) {
  pollfd input{fd, POLLIN, 0};
  if (::poll(&input, 1, timeoutMs) <= 0) return -1;
  unsigned char byte = 0;
  if (::read(fd, &byte, 1) != 1) return -1;
  return byte;
}

}  // namespace

bool OutputIsTerminal() { return ::isatty(STDOUT_FILENO) != 0; }

bool TerminalSpeaksUtf8() {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

KeyboardTerminal::KeyboardTerminal() {
  if (keyboardRaw) {
    why_ = "the keyboard is taken";
    return;
  }
  int fd = STDIN_FILENO;
  if (!::isatty(fd)) {
    fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      why_ = "no terminal to read keys from";
      return;
    }
  }
  if (::tcgetattr(fd, &savedSettings) != 0) {
    if (fd != STDIN_FILENO) ::close(fd);
    why_ = "no terminal to read keys from";
    return;
  }
  rawSettings = savedSettings;
  // No line editing and no echo; signals stay on, so Ctrl-C and Ctrl-Z work as usual.
  rawSettings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  rawSettings.c_cc[VMIN] = 0;
  rawSettings.c_cc[VTIME] = 0;
  keyboardFd = fd;
  keyboardRaw = 1;
  ::tcsetattr(fd, TCSAFLUSH, &rawSettings);
  RestoreAtExit();
  CatchSuspension();
  active_ = true;
}

KeyboardTerminal::~KeyboardTerminal() {
  if (!active_) return;
  ::tcsetattr(keyboardFd, TCSAFLUSH, &savedSettings);
  keyboardRaw = 0;
  if (keyboardFd != STDIN_FILENO) ::close(keyboardFd);
  keyboardFd = -1;
  if (!screenShown) {
    std::signal(SIGTSTP, SIG_DFL);
    std::signal(SIGCONT, SIG_DFL);
  }
}

KeyPress KeyboardTerminal::ReadKey(int timeoutMs) {
  if (!active_) return {};
  const int byte = ReadByte(keyboardFd, timeoutMs);
  if (byte < 0) return {};
  if (byte == ' ') return {Key::Space};
  if (byte == 'q' || byte == 'Q') return {Key::Quit};
  if (byte == 0x7F || byte == 0x08) return {Key::Backspace};
  if (byte > ' ' && byte < 0x7F) return {Key::Character, static_cast<char>(byte)};
  if (byte != 0x1B) return {Key::Other};
  const int second = ReadByte(keyboardFd, EscapeFollowMs);
  if (second < 0) return {Key::Escape};
  if (second != '[' && second != 'O') return {Key::Other};
  const int third = ReadByte(keyboardFd, EscapeFollowMs);
  if (third == 'A') return {Key::Up};
  if (third == 'B') return {Key::Down};
  if (third == 'C') return {Key::Right};
  if (third == 'D') return {Key::Left};
  // Any other sequence is read to its end, so that its bytes do not come through as keys.
  for (int last = third; last >= 0 && !(last >= 0x40 && last <= 0x7E);) last = ReadByte(keyboardFd, EscapeFollowMs);
  return {Key::Other};
}

ScreenTerminal::ScreenTerminal() {
  struct sigaction action {};
  action.sa_handler = OnResize;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGWINCH, &action, nullptr);
  screenShown = 1;
  WriteText(EnterScreen);
  RestoreAtExit();
  CatchSuspension();
  MeasureSize();
}

ScreenTerminal::~ScreenTerminal() {
  WriteText(LeaveScreen);
  screenShown = 0;
  std::signal(SIGWINCH, SIG_DFL);
  if (!keyboardRaw) {
    std::signal(SIGTSTP, SIG_DFL);
    std::signal(SIGCONT, SIG_DFL);
  }
}

void ScreenTerminal::MeasureSize() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    columns_ = size.ws_col;
    lines_ = size.ws_row;
  }
}

bool ScreenTerminal::TakeResize() {
  if (!resized) return false;
  resized = 0;
  MeasureSize();
  WriteText("\x1b[H\x1b[2J");
  return true;
}

void ScreenTerminal::Draw(const std::string& frame) {
  std::string out = "\x1b[H";
  size_t start = 0;
  while (start < frame.size()) {
    size_t end = frame.find('\n', start);
    if (end == std::string::npos) end = frame.size();
    out.append(frame, start, end - start);
    out += "\x1b[K";
    if (end < frame.size()) out += "\r\n";
    start = end + 1;
  }
  out += "\x1b[J";
  WriteAll(STDOUT_FILENO, out.data(), out.size());
}
