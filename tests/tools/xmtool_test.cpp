// xmtool run as a user runs it: info on good, bad and several songs, as text and JSON; the program's
// own usage (version, help, unknown subcommands); option ranges checked alike in every subcommand;
// and standard output that cannot be written.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/tool_run.h"

namespace {

// Root of the test song collection, fixed at build time; the tests join paths such as
// /songs/roadblas.xm and /malformed/load_xm_zero_samples.xm onto it.
const std::string Corpus = PELVOXA_CORPUS_DIR;

// Matches a fragment instead of the whole text, so a test pins one report line or message and lets
// the lines around it change.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Reads the file whole as raw bytes; if it cannot be opened, the stream's buffer reports end at
// once and the result is an empty vector, not an error.
std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Replaces any existing file. The temporary stream is closed, and so flushed, at the end of the
// statement, so the bytes are on disk before the next run reads them.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// Checks the text report of a corpus song one line at a time. Each expected line ends in a newline
// except the order list, which goes on past its first nine entries.
TEST(XmtoolInfo, PrintsASongThatLoads) {
  const ToolOutput run = RunXmtool("info " + Corpus + "/songs/roadblas.xm");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  // On a miss, the log shows the missing line and only the first 900 characters of the report.
  for (const char* line : {"title:           (NSD4) roadblast\n", "version:         0x0104\n",
                           "channels:        4\n", "speed:           3 ticks per row\n", "BPM:             125\n",
                           "frequency table: period\n", "song length:     41 orders, restart position 3\n",
                           "order list:      0 1 2 3 4 5 6 20 10", "patterns:        59 in the file\n",
                           "instruments:     33\n", "  pattern  58: 64 rows\n", "duration:        1:39.8 (99.840 s), up to the song's end\n"})
    EXPECT_TRUE(Contains(run.out, line)) << line << "\n" << run.out.substr(0, 900);
  // Only the start of a sample line is pinned, because the sample's name is whatever the file
  // holds.
  EXPECT_TRUE(Contains(run.out, "    sample  1: \""));
}

// Edits the tiny song in memory so that its order list names a pattern the file lacks and a
// message chunk follows the sample data.
TEST(XmtoolInfo, NamesPatternsTheFileLacksAndItsMessage) {
  ScratchFolder scratch;
  ASSERT_TRUE(WriteTinySong(scratch.File("tiny.xm")));
  std::vector<uint8_t> bytes = FileBytes(scratch.File("tiny.xm"));
  // Three order positions, the last naming pattern 5 of a file that holds two; then a message chunk
  // after the sample data, its lines ended by CR.
  bytes[64] = 3;
  // Offset 64 now holds the order count of 3. Offset 80 starts the order table, so 80 + 2 is the
  // third entry, pointed at pattern 5 while the file holds only patterns 0 and 1.
  bytes[80 + 2] = 5;
  // Lines end in CR. The text report must show them as separate indented lines, and the JSON must
  // use LF with no trailing line end.
  const std::string message = "made for\rthe tests\r";
  // The chunk is the four bytes "text", then the length as a little-endian 32-bit number, then the
  // message. For this 19-byte message the length bytes are 19, 0, 0, 0.
  for (char c : std::string("text")) bytes.push_back(static_cast<uint8_t>(c));
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(message.size() >> (8 * i)));
  bytes.insert(bytes.end(), message.begin(), message.end());
  WriteBytes(scratch.File("odd.xm"), bytes);

  const ToolOutput run = RunXmtool("info " + scratch.File("odd.xm"));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "song length:     3 orders, restart position 0\n")) << run.out;
  EXPECT_TRUE(Contains(run.out, "patterns:        2 in the file, and 1 the order list names that the file lacks"))
      << run.out;
  // The missing pattern 5 is listed and marked. Patterns 3 and 4, which nothing names, must not
  // appear, as the next check confirms.
  EXPECT_TRUE(Contains(run.out, "  pattern   5: 64 rows, not in the file\n")) << run.out;
  EXPECT_FALSE(Contains(run.out, "  pattern   3:")) << run.out;
  EXPECT_TRUE(Contains(run.out, "message:\n  made for\n  the tests\n")) << run.out;

  // The JSON for the same file must agree with the text: the missing pattern is the last entry of
  // patterns, with in_file false.
  const nlohmann::json json = nlohmann::json::parse(RunXmtool("info --json " + scratch.File("odd.xm")).out);
  EXPECT_EQ(json["message"], "made for\nthe tests");
  EXPECT_EQ(json["patterns_in_file"], 2);
  EXPECT_EQ(json["patterns"].back()["number"], 5);
  EXPECT_EQ(json["patterns"].back()["in_file"], false);
}

// Tiny song figures: 60 ticks of 882 frames give 52920 frames, which is 1.2 s at 44100 Hz. The
// JSON must report both the seconds and the frame count.
TEST(XmtoolInfo, JsonHoldsTheFactsOfTheText) {
  ScratchFolder scratch;
  ASSERT_TRUE(WriteTinySong(scratch.File("tiny.xm")));
  const ToolOutput run = RunXmtool("info --json " + scratch.File("tiny.xm"));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const nlohmann::json json = nlohmann::json::parse(run.out);
  EXPECT_EQ(json["file"], scratch.File("tiny.xm"));
  EXPECT_EQ(json["title"], "tiny song");
  EXPECT_EQ(json["version"], "0x0104");
  EXPECT_EQ(json["channels"], 2);
  EXPECT_EQ(json["orders"], nlohmann::json::array({0, 1}));
  EXPECT_EQ(json["duration"], 1.2);  // 60 ticks of 882 frames
  EXPECT_EQ(json["duration_frames"], 52920);
  EXPECT_EQ(json["instruments"][0]["name"], "sine");
  EXPECT_EQ(json["instruments"][0]["samples"][0]["name"], "sine");
  EXPECT_EQ(json["instruments"][0]["samples"][0]["loop"], "forward");
  EXPECT_EQ(json["warnings"], nlohmann::json::array());

  // Two passes: the second round plays the 16 rows at the speed of 3 the first pass ended with.
  const nlohmann::json twice = nlohmann::json::parse(RunXmtool("info --json --loops 2 " + scratch.File("tiny.xm")).out);
  // The second pass is 16 rows at speed 3, so 48 ticks, or 42336 frames. In all that is 95256
  // frames, which the text report shows as 2.160 s.
  EXPECT_EQ(twice["duration_frames"], 52920 + 48 * 882);
  EXPECT_EQ(twice["passes"], 2);
  EXPECT_TRUE(Contains(RunXmtool("info --loops 2 " + scratch.File("tiny.xm")).out,
                       "duration:        0:02.1 (2.160 s), 2 passes\n"));
  // The older layout keeps its names; its length is close to two minutes.
  const nlohmann::json old = nlohmann::json::parse(RunXmtool("info --json " + Corpus + "/songs/dontyou.xm").out);
  // Index 16 is the seventeenth instrument. The duration is bounded loosely, not pinned, for this
  // longer song.
  EXPECT_EQ(old["instruments"][16]["name"], "Moneybas.smp");
  EXPECT_GT(old["duration"].get<double>(), 112.0);
  EXPECT_LT(old["duration"].get<double>(), 114.0);
}

// One unloadable file among three gives exit 1. The other two are still reported, in argument
// order.
TEST(XmtoolInfo, SeveralSongsOneFailingStillShowsTheOthers) {
  ScratchFolder scratch;
  ASSERT_TRUE(WriteTinySong(scratch.File("tiny.xm")));
  const std::string bad = Corpus + "/malformed/load_xm_zero_samples.xm";
  const std::string songs = scratch.File("tiny.xm") + " " + bad + " " + Corpus + "/songs/roadblas.xm";

  const ToolOutput text = RunXmtool("info " + songs);
  EXPECT_EQ(text.exitCode, 1);
  // The failure appears exactly once on stderr, with its newline. On stdout the two good reports
  // are separated by a blank line.
  EXPECT_EQ(text.err, "cannot load " + bad + ": 0 channels (the limit is 1..32)\n");
  EXPECT_TRUE(Contains(text.out, "file:            " + scratch.File("tiny.xm") + "\n"));
  EXPECT_TRUE(Contains(text.out, "\n\nfile:            " + Corpus + "/songs/roadblas.xm\n")) << text.out;

  const ToolOutput json = RunXmtool("info --json " + songs);
  EXPECT_EQ(json.exitCode, 1);
  // JSON output is one array with an entry per song in argument order. The failing song's entry
  // carries its error text without the trailing newline.
  const nlohmann::json all = nlohmann::json::parse(json.out);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["title"], "tiny song");
  EXPECT_EQ(all[1]["error"], "cannot load " + bad + ": 0 channels (the limit is 1..32)");
  EXPECT_EQ(all[2]["channels"], 4);

  // A lone missing file leaves stdout empty and gives the system's reason on stderr.
  const ToolOutput missing = RunXmtool("info /nonexistent/song.xm");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "cannot load /nonexistent/song.xm: No such file or directory\n");
}

TEST(Xmtool, UsageVersionAndHelp) {
  struct Case {
    std::string arguments;
    int exitCode;
    std::string outPart, errPart;
  };
  // Each case lists its exit code and a fragment expected on stdout and on stderr. An empty
  // fragment puts no demand on its stream.
  for (const Case& c : {
           Case{"", 2, "", "xmtool: a subcommand is required: info, render, play, positions, devices or help"},
           Case{"bogus", 2, "", "xmtool: unknown subcommand 'bogus'; the subcommands are info, render, play, "
                                "positions, devices and help"},
           // An option before any subcommand is named, not taken for a missing subcommand.
           Case{"--bogus", 2, "", "xmtool: unknown option '--bogus' before the subcommand; the subcommands are "},
           Case{"--bogus render", 2, "", "xmtool: unknown option '--bogus' before the subcommand"},
           Case{"--version", 0, "xmtool " PELVOXA_VERSION "\n", ""},
           Case{"--help", 0, "Usage: xmtool [OPTIONS] [SUBCOMMAND]", ""},
           Case{"help", 0, "Usage: xmtool [OPTIONS] [SUBCOMMAND]", ""},
           Case{"help render", 0, "Usage: xmtool render [OPTIONS] SONG...", ""},
           Case{"help bogus", 2, "", "help explains one subcommand: info, render, play, positions or devices"},
           Case{"info", 2, "", "SONG is required"},
           Case{"info --volume 3 x.xm", 2, "", "--volume"},
       }) {
    SCOPED_TRACE(c.arguments);
    const ToolOutput run = RunXmtool(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode);
    // An empty fragment would match any text, so for these cases stdout must instead be empty:
    // usage errors must not leak onto stdout.
    if (c.outPart.empty()) {
      EXPECT_EQ(run.out, "");
    }
    EXPECT_TRUE(Contains(run.out, c.outPart)) << run.out;
    EXPECT_TRUE(Contains(run.err, c.errPart)) << run.err;
  }
  // For every subcommand, "--help" after it and "help" before it must print identical text.
  for (const char* command : {"info", "render", "play", "positions", "devices"}) {
    SCOPED_TRACE(command);
    const ToolOutput run = RunXmtool(std::string(command) + " --help");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(Contains(run.out, std::string("Usage: xmtool ") + command)) << run.out;
    EXPECT_EQ(RunXmtool(std::string("help ") + command).out, run.out);
  }
}

// Help that is not read on a terminal is wrapped to 80 columns, each option's description going
// on under itself.
TEST(Xmtool, HelpFitsEightyColumns) {
  // Help goes to a pipe here, not a terminal, so it must be wrapped.
  for (const char* arguments : {"--help", "info --help", "render --help", "play --help", "positions --help",
                                "devices --help"}) {
    SCOPED_TRACE(arguments);
    const ToolOutput run = RunXmtool(arguments);
    ASSERT_EQ(run.exitCode, 0);
    // Measures each line from its start to the next newline. A final line without a newline is not
    // measured.
    size_t start = 0, longest = 0;
    for (size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1)
      longest = std::max(longest, end - start);
    EXPECT_LE(longest, 80u) << run.out;
  }
  const ToolOutput render = RunXmtool("render --help");
  // A description goes on in its own column.
  const size_t option = render.out.find("\n  --stereo-separation PERCENT ");
  ASSERT_NE(option, std::string::npos) << render.out;
  // Takes the 31 characters that follow the option's line. The description must continue after
  // exactly 30 spaces of indent, with text in the 31st column.
  const std::string next = render.out.substr(render.out.find('\n', option + 1) + 1, 31);
  EXPECT_EQ(next.substr(0, 30), std::string(30, ' '));
  EXPECT_NE(next[30], ' ');
  EXPECT_TRUE(Contains(render.out, "--profile")) << render.out;
}

// The same bad option must fail the same way, with exit 2, the message and an empty stdout, in
// play, render and positions.
TEST(Xmtool, OptionRangesAreCheckedAlikeEverywhere) {
  ScratchFolder scratch;
  const std::string song = scratch.File("tiny.xm");
  ASSERT_TRUE(WriteTinySong(song));
  struct Case {
    std::string options, errorPart;
  };
  for (const char* command : {"play", "render", "positions"}) {
    for (const Case& c : {Case{"--loops 0", "--loops: Value 0 not in range"},
                          Case{"--seconds 0", "--seconds: Value 0 not in range 0.001 to 86400"},
                          Case{"--seconds 90000", "--seconds: Value 90000 not in range"},
                          Case{"--seconds 2 --loops 2", "--loops excludes --seconds"},
                          Case{"--order 256", "--order: Value 256 not in range"},
                          Case{"--order 2", "--order 2 lies outside the order list of " + song + " (0..1)"},
                          Case{"--rate 7999", "--rate: Value 7999 not in range"},
                          Case{"--interpolation bicubic", "--interpolation: 'bicubic' is not nearest, linear, cubic or sinc"},
                          Case{"--stereo-separation 201", "--stereo-separation: Value 201 not in range"},
                          Case{"--gain 25", "--gain: Value 25 not in range"},
                          Case{"--channels 3", "--channels: '3' is not 1 or 2"},
                          Case{"--start 1:75", "--start: '1:75' is not a time"},
                          Case{"--start 0:01 --order 1", "excludes"},
                          Case{"--start 25:00:00", "--start: Value 25:00:00 not in range"}}) {
      SCOPED_TRACE(std::string(command) + " " + c.options);
      // Only render needs -o; play and positions take the song alone.
      const std::string output = std::string(command) == "render" ? " -o " + scratch.File("x.wav") : "";
      // The same environment setting goes to all three commands, so only the option differs
      // between runs.
      const ToolOutput run = RunXmtool(std::string(command) + " " + song + output + " " + c.options,
                                       "PELVOXA_AUDIO=clock");
      EXPECT_EQ(run.exitCode, 2);
      EXPECT_TRUE(Contains(run.err, c.errorPart)) << run.err;
      EXPECT_EQ(run.out, "");
    }
  }
  // info also checks --loops.
  EXPECT_EQ(RunXmtool("info --loops 0 " + song).exitCode, 2);
}

// Numbers are decimals, whatever their leading zeros: no octal, hexadecimal, exponents, nan or
// inf; a choice is one of its names, never a number standing for it; and every refusal says, in
// plain words, what was given and what is taken.
TEST(Xmtool, NumbersAreDecimalAndChoicesAreNamed) {
  ScratchFolder scratch;
  const std::string song = scratch.File("tiny.xm");
  ASSERT_TRUE(WriteTinySong(song));
  // 044100 is 44100, not the octal 18496.
  ASSERT_EQ(RunXmtool("render " + song + " -o " + scratch.File("rate.wav") + " --rate 044100").exitCode, 0);
  const std::vector<uint8_t> wav = FileBytes(scratch.File("rate.wav"));
  ASSERT_GE(wav.size(), 28u);
  // In a plain WAV header, bytes 24 to 27 hold the sample rate, little-endian. 44100 fits in the
  // low three bytes, so the rate must read back as decimal 44100, not octal.
  EXPECT_EQ(wav[24] | wav[25] << 8 | wav[26] << 16, 44100);
  // 010 is order position 10, outside the tiny song's two, not 8.
  EXPECT_TRUE(Contains(RunXmtool("positions " + song + " --order 010").err, "--order 10 lies outside"));
  struct Case {
    std::string options, error;
  };
  const std::string render = "render " + song + " -o " + scratch.File("x.wav") + " ";
  // Each refusal must start exactly with the option, the quoted input and what the option accepts.
  for (const Case& c : {
           Case{"--rate 0xAC44", "--rate: '0xAC44' is not a whole decimal number"},
           Case{"--rate 44100.0", "--rate: '44100.0' is not a whole decimal number"},
           Case{"--seconds nan", "--seconds: 'nan' is not a decimal number"},
           Case{"--seconds inf", "--seconds: 'inf' is not a decimal number"},
           Case{"--seconds 1e1", "--seconds: '1e1' is not a decimal number"},
           Case{"--gain nan", "--gain: 'nan' is not a decimal number"},
           Case{"--gain 0x10", "--gain: '0x10' is not a decimal number"},
           Case{"--interpolation foo", "--interpolation: 'foo' is not nearest, linear, cubic or sinc\n"},
           Case{"--format ogg", "--format: 'ogg' is not wav, flac or raw\n"},
           Case{"--format 1", "--format: '1' is not wav, flac or raw\n"},
           Case{"--bits 20", "--bits: '20' is not 16, 24 or 32f\n"},
           Case{"--profile 0", "--profile: '0' is not ft2, pt2, st3, it or native\n"},
       }) {
    SCOPED_TRACE(c.options);
    const ToolOutput run = RunXmtool(render + c.options);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.starts_with(c.error)) << run.err;
    // Every byte of stderr must be printable ASCII or a newline, so a refused value is echoed as
    // plain text.
    for (char byte : run.err) EXPECT_TRUE(byte == '\n' || (byte >= 32 && byte < 127)) << run.err;
  }
  // What is taken is taken in any case, with decimals where a fraction makes sense.
  for (const char* options :
       {"--seconds 0.25 --gain -3.5", "--interpolation SINC --format WAV", "--seconds .5 --rate +48000"}) {
    SCOPED_TRACE(options);
    // --force lets each run replace the x.wav written by the run before it.
    EXPECT_EQ(RunXmtool(render + options + " --force").exitCode, 0);
  }
}

// Text the trackers wrote in code page 437 reads as they showed it: accented letters, box drawing.
TEST(XmtoolInfo, NamesReadInTheTrackersCodePage) {
  ScratchFolder scratch;
  ASSERT_TRUE(WriteTinySong(scratch.File("tiny.xm")));
  std::vector<uint8_t> bytes = FileBytes(scratch.File("tiny.xm"));
  const std::string title = "caf\x82 \x8E\xE1\xB0\xDB";  // café Äß░█
  // Offset 17 is where the title field starts in the XM header. The copy overwrites part of the
  // tiny song's title in place and keeps the file's length.
  std::copy(title.begin(), title.end(), bytes.begin() + 17);
  const std::string message = "\xC9\xCD\xBB\r\x9B 1992\r";  // ╔═╗, ¢ 1992
  // This is the same "text" chunk layout as in the pattern test above, appended after the sample
  // data.
  for (char c : std::string("text")) bytes.push_back(static_cast<uint8_t>(c));
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(message.size() >> (8 * i)));
  bytes.insert(bytes.end(), message.begin(), message.end());
  WriteBytes(scratch.File("dos.xm"), bytes);

  const ToolOutput run = RunXmtool("info " + scratch.File("dos.xm"));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "title:           caf\u00e9 \u00c4\u00df\u2591\u2588\n")) << run.out;
  EXPECT_TRUE(Contains(run.out, "message:\n  \u2554\u2550\u2557\n  \u00a2 1992\n")) << run.out;
  // The JSON title must carry the same converted characters as the text report, encoded as UTF-8.
  const nlohmann::json json = nlohmann::json::parse(RunXmtool("info --json " + scratch.File("dos.xm")).out);
  EXPECT_EQ(json["title"], "caf\u00e9 \u00c4\u00df\u2591\u2588");
}

// A reader that goes away is a failed write with its message and exit 1, not a death by SIGPIPE
// (exit 141) with nothing said. The output is larger than a pipe holds, so the write meets the
// closed pipe whatever the timing.
TEST(Xmtool, ClosedPipeIsAFailureWithItsMessage) {
  // Thirty copies of the song make info's output larger than a pipe holds.
  const std::string roadblas = Corpus + "/songs/roadblas.xm";
  std::string many;
  for (int i = 0; i < 30; ++i) many += " " + roadblas;
  // positions gets two copies. The substring keeps the leading space plus two path-and-space
  // lengths, which gives " path path".
  for (const std::string& arguments : {"positions" + many.substr(0, 2 * (roadblas.size() + 1)), "info" + many}) {
    SCOPED_TRACE(arguments.substr(0, 20));
    // With pipefail, the shell's exit code is xmtool's and not head's. head exits after one byte,
    // which closes the pipe under the writer.
    const ToolOutput run = RunShellLine("set -o pipefail; \"$XMTOOL\" " + arguments + " | head -c 1 >/dev/null");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "xmtool: cannot write to standard output: Broken pipe\n");
  }
}

// Writes to /dev/full fail with "no space". Every command that prints, including --help and
// --version, must report the failed write and exit 1 instead of succeeding silently.
TEST(Xmtool, OutputThatCannotBeWrittenIsAFailure) {
  ScratchFolder scratch;
  const std::string song = scratch.File("tiny.xm");
  ASSERT_TRUE(WriteTinySong(song));
  for (const std::string& arguments : std::vector<std::string>{"info " + song, "info --json " + song, "positions " + song,
                                       "positions --csv " + song, "--help", "--version", "help render"}) {
    SCOPED_TRACE(arguments);
    const ToolOutput run = RunXmtool(arguments + " >/dev/full");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "xmtool: cannot write to standard output: No space left on device\n");
  }
}

}  // namespace
