// Running the command-line tools as a user would: a shell command line, its exit code and both
// output streams, and a scratch folder that goes away with the test.
#pragma once

#include <string>

struct ToolOutput {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs `environment xmtool arguments` through the shell (environment: "NAME=value ..." or empty),
// with standard input from /dev/null, in a session of its own without a controlling terminal (so
// that xmtool play finds no keyboard, however the tests were started).
ToolOutput RunXmtool(const std::string& arguments, const std::string& environment = "");
// Runs a shell command line the same way, with $XMTOOL naming the program; its standard output and
// error are those of the whole line.
ToolOutput RunShellLine(const std::string& line);
// The xmtool program in the build folder.
std::string XmtoolPath();

// A fresh folder under the build folder, removed with everything in it by the destructor.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes the tiny test song of tools/generators/make_tiny_song to path; false when it cannot.
bool WriteTinySong(const std::string& path);
