// xmtool: the command-line program over the module player. Parses the command line and runs the
// chosen subcommand; exit 0 ok, 1 bad input, a file or device that fails, 2 bad usage, 128 + N
// after signal N. Whatever went to standard output is flushed and checked before the exit: a
// full disk or a closed pipe is a failure, not a success.
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tools/xmtool/commands.h"
#include "tools/xmtool/options.h"
#include "tools/xmtool/signals.h"

#ifndef PELVOXA_VERSION
#define PELVOXA_VERSION "unknown"
#endif

namespace {

constexpr int HelpWidthWithoutTerminal = 80;
constexpr int MinHelpWidth = 40;

std::vector<std::string> SubcommandNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) names.push_back(sub->get_name());
  return names;
}

// The help's width: the terminal's, or 80 columns when standard output is not one.
int HelpWidth() {
  winsize size{};
  if (::isatty(STDOUT_FILENO) && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return std::max<int>(size.ws_col - 1, MinHelpWidth);
  }
  return HelpWidthWithoutTerminal;
}

// One line of help cut into lines of at most width columns, at spaces. Continuation lines of an
// option's or subcommand's line start at the description's column; others at the line's indent.
std::string WrapLine(const std::string& line, size_t width, size_t descriptionColumn) {
  if (line.size() <= width) return line + "\n";
  size_t indent = std::min(line.find_first_not_of(' '), line.size());
  if (indent > 0 && line.size() > descriptionColumn && line[descriptionColumn - 1] == ' ') indent = descriptionColumn;
  std::string out;
  std::string rest = line;
  while (rest.size() > width) {
    size_t cut = rest.rfind(' ', width);
    if (cut == std::string::npos || cut <= indent) cut = width;
    out += rest.substr(0, rest.find_last_not_of(' ', cut) + 1) + "\n";
    const size_t next = rest.find_first_not_of(' ', cut);
    rest = std::string(indent, ' ') + (next == std::string::npos ? "" : rest.substr(next));
  }
  return out + rest + "\n";
}

// CLI11's help with every line fitted to the width.
class WrappingFormatter final : public CLI::Formatter {
 public:
  explicit WrappingFormatter(int width) : width_(static_cast<size_t>(width)) {}
  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
    std::istringstream lines(CLI::Formatter::make_help(app, std::move(name), mode));
    std::string out;
    for (std::string line; std::getline(lines, line);) out += WrapLine(line, width_, get_column_width());
    return out;
  }

 private:
  size_t width_;
};

// CLI11 would call a mistyped subcommand an unexpected argument, and a missing one "required": the
// first word that is not an option is checked here, and named in the message.
bool CheckSubcommand(const CLI::App& app, int argc, const char* const* argv) {
  const std::vector<std::string> names = SubcommandNames(app);
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word.starts_with("-")) {
      if (word == "-h" || word == "--help" || word == "--version") return true;
      std::fprintf(stderr, "xmtool: unknown option '%s' before the subcommand; the subcommands are %s (xmtool --help)\n",
                   argv[i], ListOf(names).c_str());
      return false;
    }
    for (const std::string& name : names)
      if (word == name) return true;
    std::fprintf(stderr, "xmtool: unknown subcommand '%s'; the subcommands are %s (xmtool --help)\n", argv[i],
                 ListOf(names).c_str());
    return false;
  }
  std::fprintf(stderr, "xmtool: a subcommand is required: %s (xmtool --help)\n", ListOf(names, " or ").c_str());
  return false;
}

// "help" is a subcommand in the listing only: "help SUB" runs as "SUB --help", "help" as "--help".
void AddHelpCommand(CLI::App& app) {
  app.add_subcommand("help", "Explain xmtool, or one of its subcommands: xmtool help SUBCOMMAND")
      ->add_option("SUBCOMMAND", "the subcommand to explain");
}

// The command line with "help [SUB]" turned into the --help it stands for; false for an unknown SUB.
bool ExpandHelp(const CLI::App& app, std::vector<std::string>& words) {
  if (words.size() < 2 || words[1] != "help") return true;
  if (words.size() == 2) {
    words = {words[0], "--help"};
    return true;
  }
  const std::vector<std::string> names = SubcommandNames(app);
  if (words.size() == 3 && words[2] != "help" && std::find(names.begin(), names.end(), words[2]) != names.end()) {
    words = {words[0], words[2], "--help"};
    return true;
  }
  std::vector<std::string> explained;
  std::copy_if(names.begin(), names.end(), std::back_inserter(explained), [](const std::string& n) { return n != "help"; });
  std::fprintf(stderr, "xmtool: help explains one subcommand: %s\n", ListOf(explained, " or ").c_str());
  return false;
}

int FinishStandardOutput(int exitCode) {
  return FlushStandardOutput() ? exitCode : WorseExit(exitCode, ExitBadInput);
}

}  // namespace

int main(int argc, char** argv) {
  IgnoreWriteSignals();
  CLI::App app{"xmtool " PELVOXA_VERSION ": inspect, play and render XM, MOD, S3M and IT songs with the Pelvoxa module player",
               "xmtool"};
  // Set before the subcommands are added: each takes its parent's formatter.
  app.formatter(std::make_shared<WrappingFormatter>(HelpWidth()));
  app.set_version_flag("--version", "xmtool " PELVOXA_VERSION);
  app.require_subcommand(0, 1);
  int exitCode = ExitOk;
#define XMTOOL_ADD_COMMAND(Name) Add##Name##Command(app, exitCode);
  XMTOOL_COMMANDS(XMTOOL_ADD_COMMAND)
#undef XMTOOL_ADD_COMMAND
  AddHelpCommand(app);
  std::vector<std::string> words(argv, argv + argc);
  if (!ExpandHelp(app, words)) return ExitBadUsage;
  std::vector<const char*> expanded;
  for (const std::string& word : words) expanded.push_back(word.c_str());
  if (!CheckSubcommand(app, static_cast<int>(expanded.size()), expanded.data())) return ExitBadUsage;
  try {
    app.parse(static_cast<int>(expanded.size()), expanded.data());
  } catch (const CLI::Success& e) {
    app.exit(e);
    return FinishStandardOutput(ExitOk);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return ExitBadUsage;
  }
  return FinishStandardOutput(exitCode);
}
