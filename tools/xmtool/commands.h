// xmtool's subcommands. Each one lives in tools/xmtool/<name>.cpp and registers itself on the
// program through Add<Name>Command; adding a subcommand is that file plus one X(<Name>) line here.
#pragma once

#include <CLI/CLI.hpp>

// Exit codes shared by every subcommand.
constexpr int ExitOk = 0;
constexpr int ExitBadInput = 1;  // a song that cannot be loaded, a file or device that cannot be written or opened
constexpr int ExitBadUsage = 2;
// Ended by a signal: 128 + its number, as a shell reports a program the signal killed (130 for Ctrl-C).
constexpr int ExitSignalBase = 128;

// Adds the subcommand to app; its callback stores its exit code in exitCode.
#define XMTOOL_COMMANDS(X) \
  X(Info)                  \
  X(Render)                \
  X(Play)                  \
  X(Positions)             \
  X(Devices)

#define XMTOOL_DECLARE_COMMAND(Name) void Add##Name##Command(CLI::App& app, int& exitCode);
XMTOOL_COMMANDS(XMTOOL_DECLARE_COMMAND)
#undef XMTOOL_DECLARE_COMMAND

// The worse of two exit codes: a failed song among good ones fails the run.
inline int WorseExit(int a, int b) { return a > b ? a : b; }

// Flushes standard output; false, after one message on stderr, when it cannot be written (a full
// disk, a closed pipe). A failure stays: later calls are false without a second message.
bool FlushStandardOutput();
