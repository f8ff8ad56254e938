// xmtool: the command-line program over the module player. Parses the command line and runs the
// chosen subcommand; exit 0 ok, 1 bad input or device, 2 bad usage.
#include "tools/xmtool_commands.h"

int main(int argc, char** argv) {
  CLI::App app{"xmtool: inspect and play XM songs with the Pelvoxa module player"};
  app.require_subcommand(1);
  int exitCode = ExitOk;
#define XMTOOL_ADD_COMMAND(Name) Add##Name##Command(app, exitCode);
  XMTOOL_COMMANDS(XMTOOL_ADD_COMMAND)
#undef XMTOOL_ADD_COMMAND
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return ExitBadUsage;
  }
  return exitCode;
}
