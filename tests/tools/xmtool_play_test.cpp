// xmtool play without a terminal (the full-screen view is tested under tmux, tests/e2e): on the
// silent clock device it plays the tiny song (1.2 s) to its end and prints one line per order
// position, taken from a walk of the song, so the lines do not depend on how busy the machine is;
// with no sound device, or a device that cannot play in real time, it says so and exits 1.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/tool_run.h"

namespace {

const std::string NoKeys =
    "xmtool play: keys cannot be read (no terminal to read keys from); playing to the end, Ctrl-C stops\n";

TEST(XmtoolPlay, PrintsEachOrderPositionAsPlaybackReachesIt) {
  ScratchFolder scratch;
  const std::string song = scratch.File("tiny.xm");
  ASSERT_TRUE(WriteTinySong(song));
  struct Case {
    std::string options, out;
  };
  for (const Case& c : {
           Case{"", "order   0/2  pattern   0  row   0/8  speed  4  BPM 125  0:00.0 / 0:01.2\n"
                    "order   1/2  pattern   1  row   0/8  speed  4  BPM 125  0:00.6 / 0:01.2\n"},
           // Order position 1 starts 640 ms into the song, and the song time says so; playback from
           // there ends where the song does, not after another round from its start.
           Case{"--order 1", "order   1/2  pattern   1  row   0/8  speed  4  BPM 125  0:00.6 / 0:01.2\n"},
           Case{"--seconds 0.5", "order   0/2  pattern   0  row   0/8  speed  4  BPM 125  0:00.0 / 0:00.5\n"},
           // The second pass keeps the speed of 3 set late in the first.
           Case{"--loops 2", "order   0/2  pattern   0  row   0/8  speed  4  BPM 125  0:00.0 / 0:02.1\n"
                             "order   1/2  pattern   1  row   0/8  speed  4  BPM 125  0:00.6 / 0:02.1\n"
                             "order   0/2  pattern   0  row   0/8  speed  3  BPM 125  0:01.2 / 0:02.1\n"
                             "order   1/2  pattern   1  row   0/8  speed  3  BPM 125  0:01.6 / 0:02.1\n"},
       }) {
    SCOPED_TRACE(c.options);
    const ToolOutput run = RunXmtool("play " + song + " " + c.options, "PELVOXA_AUDIO=clock");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, NoKeys);
    EXPECT_EQ(run.out, c.out);
  }
}

TEST(XmtoolPlay, CtrlCEndsWith130) {
  ScratchFolder scratch;
  ASSERT_TRUE(WriteTinySong(scratch.File("tiny.xm")));
  // --repeat never ends by itself; the interrupt a second later does.
  const ToolOutput run = RunShellLine("PELVOXA_AUDIO=clock timeout --preserve-status -s INT 1 \"$XMTOOL\" play --repeat " +
                                      scratch.File("tiny.xm"));
  EXPECT_EQ(run.exitCode, 130);
  EXPECT_TRUE(run.out.starts_with("order   0/2")) << run.out;
}

TEST(XmtoolPlay, OutputThatCannotBeWrittenEndsPlayback) {
  ScratchFolder scratch;
  ASSERT_TRUE(WriteTinySong(scratch.File("tiny.xm")));
  const std::string play = "\"$XMTOOL\" play --repeat " + scratch.File("tiny.xm");
  // --repeat would play for ever: only the failed write ends it, with its reason and exit 1.
  const ToolOutput full = RunShellLine("PELVOXA_AUDIO=clock timeout -s KILL 20 " + play + " >/dev/full");
  EXPECT_EQ(full.exitCode, 1);
  EXPECT_NE(full.err.find("xmtool: cannot write to standard output: No space left on device\n"), std::string::npos)
      << full.err;
  // A reader that goes away: the same, where the pipe's signal would have killed it.
  const ToolOutput pipe = RunShellLine("set -o pipefail; PELVOXA_AUDIO=clock timeout -s KILL 20 " + play + " | head -c 1 >/dev/null");
  EXPECT_EQ(pipe.exitCode, 1);
  EXPECT_NE(pipe.err.find("xmtool: cannot write to standard output: Broken pipe\n"), std::string::npos) << pipe.err;
}

TEST(XmtoolPlay, ReportsWhatCannotPlay) {
  ScratchFolder scratch;
  const std::string song = scratch.File("tiny.xm");
  ASSERT_TRUE(WriteTinySong(song));
  struct Case {
    std::string environment, arguments;
    int exitCode;
    std::string error;
  };
  for (const Case& c : {
           // SDL finds no driver by that name: no sound device, no silent fallback, and a hint.
           Case{"SDL_AUDIODRIVER=none-such PELVOXA_AUDIO=", "play " + song, 1,
                "no sound device: Audio target 'none-such' not available; PELVOXA_AUDIO=clock plays silently on "
                "the system clock instead\n"},
           Case{"PELVOXA_AUDIO=offline", "play " + song, 1, "PELVOXA_AUDIO=offline cannot play in real time (sdl or clock)\n"},
           Case{"PELVOXA_AUDIO=clock", "play /nonexistent.xm", 1,
                "cannot load /nonexistent.xm: No such file or directory\n"},
           Case{"PELVOXA_AUDIO=clock", "play " + song + " " + song, 2,
                "SONG: At Most 1 required but received 2\nRun with --help for more information.\n"},
           Case{"PELVOXA_AUDIO=clock", "play --repeat --loops 2 " + song, 2,
                "--repeat excludes --loops\nRun with --help for more information.\n"},
       }) {
    SCOPED_TRACE(c.environment + " " + c.arguments);
    const ToolOutput run = RunXmtool(c.arguments, c.environment);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.err, c.error);
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
