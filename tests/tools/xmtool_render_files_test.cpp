// xmtool render and the files around it: every file it makes has the caller's umask, however many
// jobs run; a file that appears while a render runs is never replaced; --force keeps a replaced
// file's permissions and writes through a symlink; no signal a user can send leaves a file behind;
// the longest names work; and several songs never go into a name meant for one file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/tool_run.h"

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

mode_t ModeOf(const std::string& path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  return status.st_mode & 0777;
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

// The umask was once read by setting it to 0 and back, which is process-wide: two jobs that met in
// between left it at 0 for the rest of the run, and files came out world-writable. Such a meeting
// is a matter of timing, so the thousand songs are rendered in five rounds.
TEST(XmtoolRenderFiles, AThousandFilesOnEightJobsAllHaveTheUmasksPermissions) {
  ScratchFolder scratch;
  ASSERT_TRUE(WriteTinySong(scratch.File("tiny.xm")));
  std::filesystem::create_directories(scratch.File("songs"));
  std::string songs;
  for (int i = 0; i < 1000; ++i) {
    const std::string name = scratch.File("songs/s" + std::to_string(i) + ".xm");
    std::filesystem::create_hard_link(scratch.File("tiny.xm"), name);
    songs += ' ';
    songs += name;
  }
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const std::string out = scratch.File("out" + std::to_string(round));
    const ToolOutput run = RunShellLine("umask 027; \"$XMTOOL\" render" + songs + " -o " + out + " --jobs 8 --seconds 0.001");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    size_t files = 0, wrong = 0;
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
      ++files;
      wrong += ModeOf(entry.path()) != 0640;
    }
    EXPECT_EQ(files, 1000u);
    EXPECT_EQ(wrong, 0u);
  }
}

// The check before the render is not the last word: a file that appears meanwhile is kept, and the
// render says so and fails. The song comes through a FIFO, which the shell holds open, so that the
// render waits for the song, once it has opened the FIFO, while the file is made.
TEST(XmtoolRenderFiles, AFileMadeDuringTheRenderSurvivesIt) {
  ScratchFolder scratch;
  ASSERT_TRUE(WriteTinySong(scratch.File("tiny.xm")));
  const std::string fifo = scratch.File("fifo.xm");
  const ToolOutput run = RunShellLine(
      "mkfifo " + fifo + "\nexec 3<>" + fifo + "\n\"$XMTOOL\" render " + fifo + " -o " + scratch.File("out.wav") +
      " 3>&- & pid=$!\n"
      "for _ in $(seq 1000); do ls -l /proc/$pid/fd 2>/dev/null | grep -q " + fifo + " && break; sleep 0.02; done\n"
      "echo keep >" + scratch.File("out.wav") + "\ncat " + scratch.File("tiny.xm") + " >&3\nexec 3>&-\nwait $pid");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(Slurp(scratch.File("out.wav")), "keep\n");
  EXPECT_NE(run.err.find(scratch.File("out.wav") + " appeared during the render and stays as it is"), std::string::npos)
      << run.err;
  EXPECT_EQ(Entries(scratch.File("")).size(), 3u);  // tiny.xm, fifo.xm, out.wav
}

// --force replaces a file keeping its permissions (a private file stays private) and writes
// through a symlink to its target; a symlink, even one that leads nowhere, counts as taken without it.
TEST(XmtoolRenderFiles, ForceKeepsPermissionsAndSymlinks) {
  ScratchFolder scratch;
  const std::string song = scratch.File("tiny.xm");
  ASSERT_TRUE(WriteTinySong(song));
  std::ofstream(scratch.File("private.wav")) << "old";
  ::chmod(scratch.File("private.wav").c_str(), 0600);
  ASSERT_EQ(RunXmtool("render " + song + " -o " + scratch.File("private.wav") + " --force").exitCode, 0);
  EXPECT_EQ(ModeOf(scratch.File("private.wav")), 0600u);
  EXPECT_EQ(Slurp(scratch.File("private.wav")).substr(0, 4), "RIFF");

  std::filesystem::create_directories(scratch.File("music"));
  std::ofstream(scratch.File("music/target.wav")) << "old";
  std::filesystem::create_symlink("music/target.wav", scratch.File("link.wav"));
  std::filesystem::create_symlink("music/nowhere.wav", scratch.File("dangling.wav"));
  for (const char* link : {"link.wav", "dangling.wav"}) {
    SCOPED_TRACE(link);
    const ToolOutput refused = RunXmtool("render " + song + " -o " + scratch.File(link));
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, scratch.File(link) + " exists; --force replaces it\n");
    EXPECT_FALSE(std::filesystem::exists(scratch.File("music/nowhere.wav")));
    ASSERT_EQ(RunXmtool("render " + song + " -o " + scratch.File(link) + " --force").exitCode, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(scratch.File(link)));
  }
  EXPECT_EQ(Slurp(scratch.File("music/target.wav")).substr(0, 4), "RIFF");
  EXPECT_EQ(Slurp(scratch.File("music/nowhere.wav")).substr(0, 4), "RIFF");
  EXPECT_EQ(Entries(scratch.File("music")).size(), 2u);
}

// No signal a user can send leaves anything behind: those that ask to stop end the render with
// 128 + their number, and even SIGKILL finds the file still unnamed.
TEST(XmtoolRenderFiles, NoSignalLeavesAFileBehind) {
  ScratchFolder scratch;
  const std::string song = std::string(PELVOXA_SOURCE_DIR) + "/assets/song.xm";
  struct Case {
    const char* signal;
    int exitCode;
  };
  for (const Case& c : {Case{"HUP", 129}, Case{"QUIT", 131}, Case{"TERM", 143}, Case{"INT", 130}, Case{"KILL", 137}}) {
    SCOPED_TRACE(c.signal);
    const ToolOutput run = RunShellLine("timeout --preserve-status -s " + std::string(c.signal) + " 1 \"$XMTOOL\" render " +
                                        song + " --seconds 86400 -o " + scratch.File("day.flac"));
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_TRUE(Entries(scratch.File("")).empty());
  }
}

// Names as long as a folder takes (255 bytes) are written: nothing longer is made beside them.
TEST(XmtoolRenderFiles, TakesNamesOfTwoHundredAndFiftyFiveBytes) {
  ScratchFolder scratch;
  ASSERT_TRUE(WriteTinySong(scratch.File("tiny.xm")));
  for (size_t length : {240u, 255u}) {
    const std::string name = std::string(length - 4, 'n') + ".wav";
    const ToolOutput run = RunXmtool("render " + scratch.File("tiny.xm") + " -o " + scratch.File(name));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(std::filesystem::exists(scratch.File(name)));
  }
}

// Several songs go into a folder; a name with an audio extension is a file, and is refused for them
// rather than made into a folder.
TEST(XmtoolRenderFiles, SeveralSongsNeverGoIntoAFileName) {
  ScratchFolder scratch;
  ASSERT_TRUE(WriteTinySong(scratch.File("a.xm")));
  ASSERT_TRUE(WriteTinySong(scratch.File("b.xm")));
  const ToolOutput run = RunXmtool("render " + scratch.File("a.xm") + " " + scratch.File("b.xm") + " -o " +
                                   scratch.File("two.wav"));
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.err, "several songs need -o FOLDER, and " + scratch.File("two.wav") +
                         " names a file; one song at a time goes into a file\n");
  EXPECT_FALSE(std::filesystem::exists(scratch.File("two.wav")));
  // A folder of that name that exists already is a folder.
  std::filesystem::create_directories(scratch.File("dir.wav"));
  EXPECT_EQ(RunXmtool("render " + scratch.File("a.xm") + " " + scratch.File("b.xm") + " -o " + scratch.File("dir.wav"))
                .exitCode,
            0);
  EXPECT_EQ(Entries(scratch.File("dir.wav")).size(), 2u);
}

}  // namespace
