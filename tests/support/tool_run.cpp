// The tools run through the shell from the build folder, as the tests of tools/ use them.
#include "tests/support/tool_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A command ended by a signal rather than by exiting gives -1 instead of an exit code.
int RunShell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::string XmtoolPath() { return std::string(PELVOXA_BINARY_DIR) + "/tools/xmtool"; }

ToolOutput RunShellLine(const std::string& line) {
  const ScratchFolder scratch;
  const std::string script = scratch.File("line.sh"), out = scratch.File("out"), err = scratch.File("err");
  // The path goes in single quotes, so a build folder with spaces stays one word for the line.
  std::ofstream(script) << "XMTOOL='" << XmtoolPath() << "'\n" << line << "\n";
  ToolOutput run;
  // setsid -w waits for bash, so the exit code is the script's own.
  run.exitCode = RunShell("setsid -w bash " + script + " </dev/null >" + out + " 2>" + err);
  run.out = Slurp(out);
  run.err = Slurp(err);
  return run;
}

ToolOutput RunXmtool(const std::string& arguments, const std::string& environment) {
  // Assignments written before the command apply to that command only.
  return RunShellLine(environment + " \"$XMTOOL\" " + arguments);
}

ScratchFolder::ScratchFolder() {
  std::string pattern = std::string(PELVOXA_BINARY_DIR) + "/scratch-XXXXXX";
  // mkdtemp rewrites the Xs in place; on failure path_ stays empty and the destructor removes
  // nothing.
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing.
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

bool WriteTinySong(const std::string& path) {
  return RunShell(std::string(PELVOXA_BINARY_DIR) + "/tools/make_tiny_song " + path) == 0;
}
