// xmtool's subcommands. Each one lives in tools/xmtool_<name>.cpp and registers itself on the
// program through Add<Name>Command; adding a subcommand is that file plus one X(<Name>) line here.
#pragma once

#include <CLI/CLI.hpp>

// Exit codes shared by every subcommand.
constexpr int ExitOk = 0;
constexpr int ExitBadInput = 1;  // a song that cannot be loaded, a device that cannot be opened
constexpr int ExitBadUsage = 2;

// Adds the subcommand to app; its callback stores its exit code in exitCode.
#define XMTOOL_COMMANDS(X) \
  X(Info)                  \
  X(Render)                \
  X(Play)                  \
  X(Positions)

#define XMTOOL_DECLARE_COMMAND(Name) void Add##Name##Command(CLI::App& app, int& exitCode);
XMTOOL_COMMANDS(XMTOOL_DECLARE_COMMAND)
#undef XMTOOL_DECLARE_COMMAND
