// xmtool play without a terminal (the interactive screen is tested under tmux, tests/e2e): on the
// silent clock device it plays the tiny song (1.2 s) to its end and prints plain status lines; with
// no sound device, or a device that cannot play in real time, it says so and exits 1.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/tool_run.h"

namespace {

TEST(XmtoolPlay, PlaysToTheSongsEndOnTheClockAndPrintsStatusLines) {
  ScratchFolder scratch;
  ASSERT_TRUE(WriteTinySong(scratch.File("tiny.xm")));
  const ToolOutput run = RunXmtool("play " + scratch.File("tiny.xm"), "PELVOXA_AUDIO=clock");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The first line comes at once, the second a second later, and the song ends at 1.2 s.
  EXPECT_TRUE(run.out.starts_with("order   0/2  pattern   0  row   0/8  speed  4  BPM 125  0:00.0 / 0:01.2\n"))
      << run.out;
  EXPECT_NE(run.out.find("\norder   1/2  pattern   1  row "), std::string::npos) << run.out;
}

TEST(XmtoolPlay, StartsAtTheOrderPositionAsked) {
  ScratchFolder scratch;
  ASSERT_TRUE(WriteTinySong(scratch.File("tiny.xm")));
  const ToolOutput run = RunXmtool("play --order 1 " + scratch.File("tiny.xm"), "PELVOXA_AUDIO=clock");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // Order position 1 starts 640 ms into the song, and the song time says so.
  EXPECT_TRUE(run.out.starts_with("order   1/2  pattern   1  row   0/8  speed  4  BPM 125  0:00.6 / 0:01.2\n"))
      << run.out;
}

TEST(XmtoolPlay, ReportsWhatCannotPlay) {
  ScratchFolder scratch;
  const std::string song = scratch.File("tiny.xm");
  ASSERT_TRUE(WriteTinySong(song));
  struct Case {
    std::string environment, arguments;
    int exitCode;
    std::string errorPart;
  };
  for (const Case& c : {
           // SDL finds no driver by that name: no sound device, and no silent fallback.
           Case{"SDL_AUDIODRIVER=none-such PELVOXA_AUDIO=", "play " + song, 1, "no sound device: "},
           Case{"PELVOXA_AUDIO=offline", "play " + song, 1, "PELVOXA_AUDIO=offline cannot play in real time"},
           Case{"PELVOXA_AUDIO=clock", "play /nonexistent.xm", 1, "cannot load /nonexistent.xm: "},
           Case{"PELVOXA_AUDIO=clock", "play --order 2 " + song, 2, "--order 2 lies outside the order list"},
           Case{"PELVOXA_AUDIO=clock", "play", 2, "SONG is required"},
           Case{"PELVOXA_AUDIO=clock", "play " + song + " --volume 3", 2, "--volume"},
       }) {
    SCOPED_TRACE(c.environment + " " + c.arguments);
    const ToolOutput run = RunXmtool(c.arguments, c.environment);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_NE(run.err.find(c.errorPart), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST(XmtoolHelp, EverySubcommandExplainsItself) {
  for (const char* command : {"info", "render", "play", "positions"}) {
    SCOPED_TRACE(command);
    const ToolOutput run = RunXmtool(std::string(command) + " --help");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("Usage:"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("SONG"), std::string::npos) << run.out;
  }
  EXPECT_EQ(RunXmtool("").exitCode, 2);
  EXPECT_EQ(RunXmtool("dance song.xm").exitCode, 2);
}

}  // namespace
