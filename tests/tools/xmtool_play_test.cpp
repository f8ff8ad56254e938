// xmtool play without a terminal (the full-screen view is tested under tmux, tests/e2e): on the
// silent clock device it plays the tiny song (1.2 s) to its end and prints one line per order
// position, taken from a walk of the song, so the lines do not depend on how busy the machine is;
// with no sound device, or a device that cannot play in real time, it says so and exits 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/song_bytes.h"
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
           Case{"SDL_AUDIODRIVER=dummy PELVOXA_AUDIO=", "play --device nowhere " + song, 1,
                "no sound device is named 'nowhere'; xmtool devices lists them\n"},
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

// A list: files and folders (their songs, through subfolders, in name order) play one after
// another, each announced; one that does not load is skipped with its reason, and the run fails.
TEST(XmtoolPlay, PlaysAListSkippingWhatDoesNotLoad) {
  ScratchFolder scratch;
  std::filesystem::create_directories(scratch.File("folder/sub"));
  for (const char* name : {"first.xm", "folder/b.xm", "folder/sub/c.xm", "folder/a.XM"}) {
    ASSERT_TRUE(WriteTinySong(scratch.File(name)));
  }
  std::ofstream(scratch.File("folder/notes.txt")) << "not a song";
  const ToolOutput run = RunXmtool("play --seconds 0.1 " + scratch.File("first.xm") + " " + scratch.File("missing.xm") +
                                       " " + scratch.File("folder"),
                                   "PELVOXA_AUDIO=clock");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, NoKeys + "cannot load " + scratch.File("missing.xm") + ": No such file or directory\n");
  const std::string line = "order   0/2  pattern   0  row   0/8  speed  4  BPM 125  0:00.0 / 0:00.1\n";
  std::string expected;
  int number = 1;
  for (const char* name : {"first.xm", "folder/a.XM", "folder/b.xm", "folder/sub/c.xm"}) {
    if (number == 2) ++number;  // the missing song's place
    expected += "song " + std::to_string(number++) + "/5: " + scratch.File(name) + "  tiny song\n" + line;
  }
  EXPECT_EQ(run.out, expected);
}

// --shuffle plays every song of the list once, in some order; -q says nothing but failures.
TEST(XmtoolPlay, ShuffleAndQuiet) {
  ScratchFolder scratch;
  std::string songs;
  for (const char* name : {"a.xm", "b.xm", "c.xm"}) {
    ASSERT_TRUE(WriteTinySong(scratch.File(name)));
    songs += ' ';
    songs += scratch.File(name);
  }
  const ToolOutput run = RunXmtool("play -q --shuffle --seconds 0.05" + songs, "PELVOXA_AUDIO=clock");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  for (const char* name : {"a.xm", "b.xm", "c.xm"}) {
    const size_t at = run.out.find(scratch.File(name) + "  tiny song\n");
    EXPECT_NE(at, std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(scratch.File(name) + "  tiny song\n", at + 1), std::string::npos) << run.out;
  }
}

// Plays with --repeat (which never ends by itself) until its output holds lines lines, or 30 s
// have gone, then interrupts it; its output, and the exit code in the error text.
ToolOutput PlayUntilLines(const std::string& arguments, int lines, const std::string& scratch) {
  const std::string out = scratch + "/play.out";
  ToolOutput run = RunShellLine("PELVOXA_AUDIO=clock \"$XMTOOL\" play -q --repeat " + arguments + " >" + out +
                                " & pid=$!\nfor _ in $(seq 600); do [ \"$(wc -l <" + out + ")\" -ge " +
                                std::to_string(lines) + " ] && break; sleep 0.05; done\nkill -INT $pid; wait $pid; echo "
                                "\"exit=$?\" >&2; cat " + out);
  return run;
}

// --repeat with several songs starts the list again after its last.
TEST(XmtoolPlay, RepeatStartsTheListAgain) {
  ScratchFolder scratch;
  ASSERT_TRUE(WriteTinySong(scratch.File("a.xm")));
  ASSERT_TRUE(WriteTinySong(scratch.File("b.xm")));
  const ToolOutput run = PlayUntilLines(scratch.File("a.xm") + " " + scratch.File("b.xm"), 7, scratch.File(""));
  EXPECT_EQ(run.err, "exit=130\n");
  const std::string first = "song 1/2: " + scratch.File("a.xm");
  EXPECT_NE(run.out.find(first, run.out.find("song 2/2: " + scratch.File("b.xm"))), std::string::npos) << run.out;
}

// With --repeat the clock stays within the song: later passes show the times of the first.
TEST(XmtoolPlay, RepeatKeepsTheClockWithinTheSong) {
  ScratchFolder scratch;
  ASSERT_TRUE(WriteTinySong(scratch.File("tiny.xm")));
  const ToolOutput run = PlayUntilLines(scratch.File("tiny.xm"), 4, scratch.File(""));
  EXPECT_EQ(run.err, "exit=130\n");
  const std::string pass = "order   0/2  pattern   0  row   0/8  speed  4  BPM 125  0:00.0 / 0:01.2\n"
                           "order   1/2  pattern   1  row   0/8  speed  4  BPM 125  0:00.6 / 0:01.2\n";
  // The second pass keeps the speed of 3 set late in the first.
  const std::string again = "order   0/2  pattern   0  row   0/8  speed  3  BPM 125  0:00.0 / 0:01.2\n"
                            "order   1/2  pattern   1  row   0/8  speed  3  BPM 125  0:00.6 / 0:01.2\n";
  EXPECT_TRUE(run.out.starts_with(pass + again)) << run.out;
}

// Notices go to stderr: stdout carries the position lines alone.
TEST(XmtoolPlay, NoticesGoToStandardError) {
  ScratchFolder scratch;
  // Order position 1 is never reached: pattern 0 jumps back to order position 0 at its end.
  xm::Song written;
  written.channels = 2;
  written.orders = {0, 1};
  for (int p = 0; p < 2; ++p) {
    xm::Pattern pattern;
    pattern.rows = 4;
    pattern.cells.resize(8);
    written.patterns.push_back(pattern);
  }
  written.patterns[0].at(3, 0, 2) = {0, 0, 0, 0x0B, 0};
  ASSERT_TRUE(xm::WriteFile(written, scratch.File("jump.xm")));
  const ToolOutput run = RunXmtool("play --order 1 --seconds 0.2 " + scratch.File("jump.xm"), "PELVOXA_AUDIO=clock");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "order   1/2  pattern   1  row   0/4  speed  6  BPM 125  0:00.0 / 0:00.2\n");
  EXPECT_EQ(run.err, "order 1: never reached from the song's start; playing from there\n" + NoKeys);
}

// --start plays from the frame a seek to that time reaches; the sound device is chosen by name,
// as xmtool devices lists them.
TEST(XmtoolPlay, StartsAtATimeOnANamedDevice) {
  ScratchFolder scratch;
  ASSERT_TRUE(WriteTinySong(scratch.File("tiny.xm")));
  const ToolOutput start = RunXmtool("play --start 0.7 " + scratch.File("tiny.xm"), "PELVOXA_AUDIO=clock");
  EXPECT_EQ(start.exitCode, 0);
  EXPECT_EQ(start.out, "");  // no order position starts after 0.7 s before the end at 1.2 s
  EXPECT_EQ(RunXmtool("play --start 1.3 " + scratch.File("tiny.xm"), "PELVOXA_AUDIO=clock").err,
            "--start 0:01.3 lies past the end of " + scratch.File("tiny.xm") + " (0:01.2)\n");
  const ToolOutput devices = RunXmtool("devices", "SDL_AUDIODRIVER=dummy");
  ASSERT_EQ(devices.exitCode, 0) << devices.err;
  ASSERT_FALSE(devices.out.empty());
  const std::string name = devices.out.substr(0, devices.out.find('\n'));
  const ToolOutput named = RunXmtool("play -q --seconds 0.2 --device '" + name + "' " + scratch.File("tiny.xm"),
                                     "SDL_AUDIODRIVER=dummy PELVOXA_AUDIO=");
  EXPECT_EQ(named.exitCode, 0) << named.err;
  EXPECT_EQ(named.err, "");
}

}  // namespace
