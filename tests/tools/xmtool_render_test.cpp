// xmtool render read back with libsndfile: WAV and FLAC by the output's name, 16-bit stereo at
// 44100 Hz, the song's length or the length asked for, and the same audio every run.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/tool_run.h"

namespace {

struct SoundFileContents {
  bool opened = false;
  int format = 0;
  int channels = 0;
  int rate = 0;
  std::vector<int16_t> pcm;
};

SoundFileContents ReadBack(const std::string& path) {
  SoundFileContents contents;
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return contents;
  contents.opened = true;
  contents.format = info.format;
  contents.channels = info.channels;
  contents.rate = info.samplerate;
  contents.pcm.resize(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
  contents.pcm.resize(static_cast<size_t>(sf_readf_short(file, contents.pcm.data(), info.frames)) * 2);
  sf_close(file);
  return contents;
}

uint64_t Fnv1a(const std::vector<int16_t>& pcm) {
  uint64_t hash = 14695981039346656037ull;
  for (int16_t value : pcm) {
    for (int shift : {0, 8}) hash = (hash ^ ((static_cast<uint16_t>(value) >> shift) & 0xFF)) * 1099511628211ull;
  }
  return hash;
}

std::string FileBytes(const std::string& path) {
  std::string bytes;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    for (int c; (c = std::fgetc(file)) != EOF;) bytes.push_back(static_cast<char>(c));
    std::fclose(file);
  }
  return bytes;
}

constexpr int64_t TinySongFrames = 60 * 882;  // 60 ticks of 882 frames up to the song's end

TEST(XmtoolRender, WritesWavAndFlacOfTheWholeSongTheSameEveryRun) {
  ScratchFolder scratch;
  const std::string song = scratch.File("tiny.xm");
  ASSERT_TRUE(WriteTinySong(song));
  struct Case {
    const char* name;
    int container;
  };
  uint64_t wavHash = 0;
  for (const Case& c : {Case{"a.wav", SF_FORMAT_WAV}, Case{"b.WAV", SF_FORMAT_WAV}, Case{"a.flac", SF_FORMAT_FLAC}}) {
    SCOPED_TRACE(c.name);
    const ToolOutput first = RunXmtool("render " + song + " -o " + scratch.File(c.name));
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const SoundFileContents contents = ReadBack(scratch.File(c.name));
    ASSERT_TRUE(contents.opened);
    EXPECT_EQ(contents.format, c.container | SF_FORMAT_PCM_16);
    EXPECT_EQ(contents.channels, 2);
    EXPECT_EQ(contents.rate, 44100);
    EXPECT_EQ(static_cast<int64_t>(contents.pcm.size()), 2 * TinySongFrames);
    // Lossless: every container holds the same audio.
    if (wavHash == 0) wavHash = Fnv1a(contents.pcm);
    EXPECT_EQ(Fnv1a(contents.pcm), wavHash);
    // A second run writes the same bytes.
    const std::string again = scratch.File(std::string("again-") + c.name);
    ASSERT_EQ(RunXmtool("render " + song + " -o " + again).exitCode, 0);
    EXPECT_EQ(FileBytes(again), FileBytes(scratch.File(c.name)));
  }
  int peak = 0;
  for (int16_t value : ReadBack(scratch.File("a.wav")).pcm) peak = std::max(peak, std::abs(int{value}));
  EXPECT_GT(peak, 100);  // the song's notes are heard
}

TEST(XmtoolRender, LengthFollowsSecondsAndLoops) {
  ScratchFolder scratch;
  const std::string song = scratch.File("tiny.xm");
  ASSERT_TRUE(WriteTinySong(song));
  struct Case {
    std::string options;
    int64_t frames;
  };
  // The tiny song restarts at order position 0, so each pass plays all 16 rows; the speed of 3 set
  // late in the first pass stays for the next ones: 48 ticks each.
  for (const Case& c : {Case{"--seconds 0.5", 22050}, Case{"--seconds 3", 132300}, Case{"--loops 1", TinySongFrames},
                        Case{"--loops 3", TinySongFrames + 2 * 48 * 882}}) {
    SCOPED_TRACE(c.options);
    const ToolOutput run = RunXmtool("render " + song + " -o " + scratch.File("out.flac") + " " + c.options);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(static_cast<int64_t>(ReadBack(scratch.File("out.flac")).pcm.size()), 2 * c.frames);
  }
  // The intro's song restarts at order position 5: the second pass is shorter than the first.
  const std::string ours = std::string(PELVOXA_SOURCE_DIR) + "/assets/song.xm";
  ASSERT_EQ(RunXmtool("render " + ours + " -o " + scratch.File("ours.wav") + " --loops 2").exitCode, 0);
  const size_t twice = ReadBack(scratch.File("ours.wav")).pcm.size() / 2;
  EXPECT_GT(twice, 3273984u);
  EXPECT_LT(twice, 2 * 3273984u);
}

TEST(XmtoolRender, FailsCleanlyOnBadInputAndUsage) {
  ScratchFolder scratch;
  const std::string song = scratch.File("tiny.xm");
  ASSERT_TRUE(WriteTinySong(song));
  struct Case {
    std::string arguments;
    int exitCode;
    std::string errorStart;
  };
  const std::string cut = std::string(PELVOXA_CORPUS_DIR) + "/malformed/load_xm_zero_samples.xm";
  for (const Case& c : {
           Case{"render /nonexistent.xm -o " + scratch.File("x.wav"), 1, "cannot load /nonexistent.xm: "},
           Case{"render " + cut + " -o " + scratch.File("x.wav"), 1, "cannot load " + cut + ": "},
           Case{"render " + song + " -o /nonexistent/dir/x.flac", 1, "cannot write /nonexistent/dir/x.flac: "},
           Case{"render " + song, 2, ""},
           Case{"render " + song + " -o " + scratch.File("x.wav") + " --seconds 2 --loops 2", 2, ""},
           Case{"render " + song + " -o " + scratch.File("x.wav") + " --loops -1", 2, "--loops must"},
           Case{"render " + song + " -o " + scratch.File("x.wav") + " --seconds -3", 2, "--seconds must"},
           Case{"render " + song + " -o " + scratch.File("x.wav") + " --seconds many", 2, ""},
       }) {
    SCOPED_TRACE(c.arguments);
    const ToolOutput run = RunXmtool(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_TRUE(run.err.starts_with(c.errorStart)) << run.err;
    EXPECT_FALSE(run.err.empty());
  }
}

}  // namespace
