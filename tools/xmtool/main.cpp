// xmtool: the command-line program over the module player. Parses the command line and runs the
// chosen subcommand; exit 0 ok, 1 bad input, a file or device that fails, 2 bad usage, 128 + N
// after signal N. Whatever went to standard output is flushed and checked before the exit: a
// full disk or a closed pipe is a failure, not a success.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "tools/xmtool/commands.h"

#ifndef PELVOXA_VERSION
#define PELVOXA_VERSION "unknown"
#endif

namespace {

std::vector<std::string> SubcommandNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) names.push_back(sub->get_name());
  return names;
}

// "a, b and c", or with "or".
std::string ListOf(const std::vector<std::string>& names, const char* last = " and ") {
  std::string list;
  for (size_t i = 0; i < names.size(); ++i) list += (i == 0 ? "" : i + 1 == names.size() ? last : ", ") + names[i];
  return list;
}

// CLI11 would call a mistyped subcommand an unexpected argument, and a missing one "required": the
// first word that is not an option is checked here, and named in the message.
bool CheckSubcommand(const CLI::App& app, int argc, const char* const* argv) {
  const std::vector<std::string> names = SubcommandNames(app);
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word.starts_with("-")) {
      if (word == "-h" || word == "--help" || word == "--version") return true;
      continue;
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
  CLI::App app{"xmtool " PELVOXA_VERSION ": inspect, play and render XM songs with the Pelvoxa module player",
               "xmtool"};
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
