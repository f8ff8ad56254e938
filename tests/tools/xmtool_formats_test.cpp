// xmtool on a folder of songs of every format it reads: info names the format and the tracker (text
// and JSON), render --jobs, positions and play take MOD and S3M songs as they take XM ones, and a
// file of no format is refused by name without stopping the rest.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/tool_run.h"
#include "tools/writers/mod_writer.h"
#include "tools/writers/s3m_writer.h"

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// 16 rows at speed 6 and 125 BPM: 96 ticks of 882 frames, 1.92 s, like the tiny XM song's 60 ticks.
constexpr int64_t ShortSongFrames = 96 * 882;

mod::Song ShortMod() {
  mod::Song song;
  song.title = "short mod";
  song.patterns.resize(1);
  song.samples.push_back({"saw", std::vector<int8_t>(64, 30), 0, 64, 48, -3});
  for (int row = 0; row < 16; row += 2) {
    mod::Cell& cell = song.patterns[0].at(row, row / 2 % 4, 4);
    cell.period = mod::PeriodOf(row);
    cell.sample = 1;
  }
  song.patterns[0].at(15, 3, 4) = {0, 0, 0xD, 0x00};  // the song ends after row 15
  return song;
}

s3m::Song ShortS3m() {
  s3m::Song song;
  song.title = "short s3m";
  song.tracker = 0x1320;
  song.channels = {0, 8, 130, 16};  // left, right, disabled, AdLib
  song.patterns.resize(1);
  s3m::Sample sample;
  sample.name = "square";
  for (int i = 0; i < 64; ++i) sample.frames.push_back(i < 32 ? 50 : -50);
  sample.looped = true;
  sample.loopEnd = 64;
  sample.c4Speed = 16726;
  song.samples.push_back(sample);
  s3m::Cell& first = song.patterns[0].at(0, 0, 4);
  first.note = s3m::Note(4, 0);
  first.instrument = 1;
  first.volume = 40;
  song.patterns[0].at(15, 1, 4).command = 'C';
  return song;
}

class XmtoolFormats : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(scratch.File("songs"));
    ASSERT_TRUE(WriteTinySong(scratch.File("songs/tiny.xm")));
    ASSERT_TRUE(mod::WriteFile(ShortMod(), scratch.File("songs/short.mod")));
    ASSERT_TRUE(s3m::WriteFile(ShortS3m(), scratch.File("songs/short.s3m")));
  }
  ScratchFolder scratch;
};

TEST_F(XmtoolFormats, InfoNamesTheFormatAndTheTracker) {
  const ToolOutput mod = RunXmtool("info " + scratch.File("songs/short.mod"));
  ASSERT_EQ(mod.exitCode, 0) << mod.err;
  for (const char* line : {"format:          MOD\n", "tracker:         ProTracker (M.K.)\n",
                           "channel panning: 0 255 255 0\n", "profile:         pt2, the song's default\n",
                           "duration:        0:01.9 (1.920 s)", "volume 48, finetune -3\n"}) {
    EXPECT_TRUE(Contains(mod.out, line)) << line << "\n" << mod.out;
  }
  EXPECT_FALSE(Contains(mod.out, "version:")) << "a MOD has no version field";

  const ToolOutput s3m = RunXmtool("info " + scratch.File("songs/short.s3m"));
  ASSERT_EQ(s3m.exitCode, 0) << s3m.err;
  for (const char* line : {"format:          S3M\n", "tracker:         Scream Tracker 3.20\n", "version:         0x1320\n",
                           "channel panning: 51 204 off fm\n", "profile:         st3, the song's default\n",
                           "C-5 speed 16726 Hz\n", "warning:         1 AdLib (FM) channel"}) {
    EXPECT_TRUE(Contains(s3m.out, line)) << line << "\n" << s3m.out;
  }

  const ToolOutput json = RunXmtool("info --json " + scratch.File("songs/short.s3m") + " " +
                                    scratch.File("songs/tiny.xm") + " " + scratch.File("songs/short.mod"));
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const nlohmann::json all = nlohmann::json::parse(json.out);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["format"], "S3M");
  EXPECT_EQ(all[0]["tracker"], "Scream Tracker 3.20");
  EXPECT_EQ(all[0]["channel_panning"], nlohmann::json::parse("[51, 204, null, null]"));
  EXPECT_EQ(all[0]["instruments"][0]["samples"][0]["c5_speed"], 16726);
  EXPECT_EQ(all[1]["format"], "XM");
  EXPECT_FALSE(all[1].contains("channel_panning"));
  EXPECT_EQ(all[2]["format"], "MOD");
  EXPECT_EQ(all[2]["default_profile"], "pt2");
  EXPECT_EQ(all[2]["duration_frames"], ShortSongFrames);
  // ft2 plays a MOD too; native reads XM only, so the song plays by its own default.
  const nlohmann::json ft2 = nlohmann::json::parse(RunXmtool("info --json --profile ft2 " + scratch.File("songs/short.mod")).out);
  EXPECT_EQ(ft2["profile"], "ft2");
  // pt2 reads no XM: the XM song of a folder played with --profile pt2 keeps its own rules.
  const nlohmann::json pt2 = nlohmann::json::parse(
      RunXmtool("info --json --profile pt2 " + scratch.File("songs/short.mod") + " " + scratch.File("songs/tiny.xm")).out);
  EXPECT_EQ(pt2[0]["profile"], "pt2");
  EXPECT_EQ(pt2[1]["profile"], "ft2");
  const nlohmann::json native =
      nlohmann::json::parse(RunXmtool("info --json --profile native " + scratch.File("songs/short.s3m")).out);
  EXPECT_EQ(native["profile"], "st3");
}

TEST_F(XmtoolFormats, RenderPositionsAndPlayTakeAMixedFolder) {
  // A file of no format sits among the songs: refused by name, the others done.
  {
    std::FILE* notes = std::fopen(scratch.File("songs/notes.txt").c_str(), "w");
    ASSERT_NE(notes, nullptr);
    std::fputs("not a song\n", notes);
    std::fclose(notes);
  }
  const ToolOutput render = RunShellLine("$XMTOOL render " + scratch.File("songs") + "/* -o " + scratch.File("out") +
                                         " --format raw --jobs 2");
  EXPECT_EQ(render.exitCode, 1);
  EXPECT_TRUE(Contains(render.err, "cannot load " + scratch.File("songs/notes.txt") +
                                       ": not a song this player reads: no XM signature"))
      << render.err;
  // short.mod and short.s3m keep their extensions apart; tiny.xm has its name to itself.
  for (const auto& [name, output] : std::vector<std::pair<std::string, std::string>>{
           {"short.mod", "short.mod.raw"}, {"short.s3m", "short.s3m.raw"}, {"tiny.xm", "tiny.raw"}}) {
    EXPECT_TRUE(Contains(render.err, name + " -> " + scratch.File("out/" + output))) << render.err;
    const std::string raw = scratch.File("out/" + output);
    ASSERT_TRUE(std::filesystem::exists(raw)) << raw;
    // 16-bit stereo frames to the song's end.
    EXPECT_EQ(std::filesystem::file_size(raw), 4u * (name == "tiny.xm" ? 60 * 882 : ShortSongFrames)) << name;
  }

  const ToolOutput positions = RunXmtool("positions --json " + scratch.File("songs/short.mod") + " " +
                                         scratch.File("songs/short.s3m"));
  ASSERT_EQ(positions.exitCode, 0) << positions.err;
  const nlohmann::json walked = nlohmann::json::parse(positions.out);
  ASSERT_EQ(walked.size(), 2u);
  for (const nlohmann::json& song : walked) {
    ASSERT_EQ(song["rows"].size(), 16u) << song;
    EXPECT_EQ(song["rows"][15]["frame"], 15 * 6 * 882) << song;
  }

  const ToolOutput play = RunXmtool("play " + scratch.File("songs/short.s3m"), "PELVOXA_AUDIO=clock");
  EXPECT_EQ(play.exitCode, 0) << play.err;
  EXPECT_EQ(play.out, "order   0/1  pattern   0  row   0/64  speed  6  BPM 125  0:00.0 / 0:01.9\n");
}

}  // namespace
