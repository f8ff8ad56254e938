// xmtool devices: the sound devices play can choose with --device, one name a line on standard
// output, as the sound driver names them.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/xmtool/commands.h"
#include "tools/xmtool/sound.h"

namespace {

int RunDevices() {
  std::vector<std::string> names;
  std::string error;
  if (!ListSoundDevices(names, error)) {
    std::fprintf(stderr, "no sound: %s; PELVOXA_AUDIO=clock plays silently on the system clock instead\n",
                 error.c_str());
    return ExitBadInput;
  }
  if (names.empty()) {
    std::fprintf(stderr, "the sound driver names no devices; play uses its default one\n");
    return ExitOk;
  }
  for (const std::string& name : names) std::printf("%s\n", name.c_str());
  return ExitOk;
}

}  // namespace

void AddDevicesCommand(CLI::App& app, int& exitCode) {
  CLI::App* devices = app.add_subcommand(
      "devices", "List the sound devices play can choose with --device NAME, one name a line");
  devices->callback([&exitCode] { exitCode = RunDevices(); });
}
