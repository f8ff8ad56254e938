// xmtool render read back with libsndfile: WAV and FLAC by the output's name, 16-bit stereo at
// 44100 Hz, the song's length or the length asked for, and the same audio every run.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/tool_run.h"
#include "tools/xmtool/output.h"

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
  // Read to the end: a streamed FLAC does not say its length up front.
  int16_t chunk[4096 * 2];
  for (sf_count_t read; (read = sf_readf_short(file, chunk, 4096)) > 0;) {
    contents.pcm.insert(contents.pcm.end(), chunk, chunk + read * info.channels);
  }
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
    const ToolOutput run = RunXmtool("render " + song + " -o " + scratch.File("out.flac") + " --force " + c.options);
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
           Case{"render " + song + " -o " + scratch.File("x.wav") + " --loops -1", 2, "--loops: Value -1 not in range"},
           Case{"render " + song + " -o " + scratch.File("x.wav") + " --seconds -3", 2, "--seconds"},
           Case{"render " + song + " -o " + scratch.File("x.mp3"), 2, "cannot tell the format of " + scratch.File("x.mp3")},
           Case{"render " + song + " -o " + scratch.File("x.wav") + " --format flac", 2,
                "--format flac does not match the name " + scratch.File("x.wav")},
           Case{"render " + song + " " + song + " -o -", 2, "-o - takes one song"},
           Case{"render " + song + " -o /dev/full --format wav", 1, "cannot write /dev/full: No space left on device"},
           Case{"render " + song + " -o " + scratch.File("x.wav") + " --seconds many", 2, ""},
       }) {
    SCOPED_TRACE(c.arguments);
    const ToolOutput run = RunXmtool(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_TRUE(run.err.starts_with(c.errorStart)) << run.err;
    EXPECT_FALSE(run.err.empty());
  }
}

TEST(XmtoolRender, NeverDestroysAFile) {
  ScratchFolder scratch;
  const std::string song = scratch.File("tiny.xm");
  ASSERT_TRUE(WriteTinySong(song));
  const std::string songBytes = FileBytes(song);
  std::filesystem::create_symlink(song, scratch.File("link.wav"));
  // The song itself, by its name or another, with or without --force.
  for (const std::string& output : {song + " --format wav", scratch.File("link.wav")}) {
    for (const char* force : {"", " --force"}) {
      SCOPED_TRACE(output + force);
      const ToolOutput run = RunXmtool("render " + song + " -o " + output + force);
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_TRUE(run.err.find(" over the song " + song) != std::string::npos) << run.err;
      EXPECT_EQ(FileBytes(song), songBytes);
    }
  }
  // An existing file stays unless --force; with it, the file is replaced whole.
  std::ofstream(scratch.File("old.wav")) << "keep me";
  const ToolOutput refused = RunXmtool("render " + song + " -o " + scratch.File("old.wav"));
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, scratch.File("old.wav") + " exists; --force replaces it\n");
  EXPECT_EQ(FileBytes(scratch.File("old.wav")), "keep me");
  ASSERT_EQ(RunXmtool("render " + song + " -o " + scratch.File("old.wav") + " --force").exitCode, 0);
  EXPECT_EQ(ReadBack(scratch.File("old.wav")).pcm.size(), 2u * TinySongFrames);
  // Nothing but the outputs is left in the folder: no partial files.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(scratch.File(""))) ++entries;
  EXPECT_EQ(entries, 3u);  // tiny.xm, link.wav, old.wav
}

TEST(XmtoolRender, StreamsToAPipeInEveryFormat) {
  ScratchFolder scratch;
  const std::string song = scratch.File("tiny.xm");
  ASSERT_TRUE(WriteTinySong(song));
  ASSERT_EQ(RunXmtool("render " + song + " -o " + scratch.File("file.wav")).exitCode, 0);
  const ToolOutput piped = RunShellLine("\"$XMTOOL\" render " + song + " -o - | cat >" + scratch.File("pipe.wav") +
                                        " && \"$XMTOOL\" render " + song + " -o - --format flac | cat >" +
                                        scratch.File("pipe.flac") + " && \"$XMTOOL\" render " + song +
                                        " -o - --format raw | cat >" + scratch.File("pipe.raw"));
  ASSERT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_EQ(piped.out, "");
  // WAV: the header's sizes are exact, known before the render, so the stream is the file byte for byte.
  EXPECT_EQ(FileBytes(scratch.File("pipe.wav")), FileBytes(scratch.File("file.wav")));
  const SoundFileContents flac = ReadBack(scratch.File("pipe.flac"));
  ASSERT_TRUE(flac.opened);
  EXPECT_EQ(Fnv1a(flac.pcm), Fnv1a(ReadBack(scratch.File("file.wav")).pcm));
  // Raw: the WAV's data chunk alone.
  const std::string wav = FileBytes(scratch.File("file.wav"));
  const size_t data = wav.find("data");
  ASSERT_NE(data, std::string::npos);
  EXPECT_EQ(FileBytes(scratch.File("pipe.raw")), wav.substr(data + 8));
}

TEST(XmtoolRender, AudioPast4GiBIsRf64) {
  // 16-bit stereo: 4 bytes a frame; a WAV without tags counts 36 bytes besides the data in its size.
  const int64_t largestWav = (int64_t{0xFFFFFFFF} - 36) / 4;
  const AudioTags none;
  EXPECT_FALSE(NeedsRf64({44100, 2, SampleFormat::Int16, largestWav}, none));
  EXPECT_TRUE(NeedsRf64({44100, 2, SampleFormat::Int16, largestWav + 1}, none));
  EXPECT_FALSE(NeedsRf64({44100, 1, SampleFormat::Int16, 2 * largestWav}, none));
  // Tags take room in the header: fewer frames fit.
  EXPECT_TRUE(NeedsRf64({44100, 2, SampleFormat::Int16, largestWav}, AudioTags{"title", "", "", ""}));
  EXPECT_TRUE(NeedsRf64({44100, 2, SampleFormat::Float32, largestWav / 2 + 1}, none));
  // 25000 s streamed: the header is RF64 with the exact sizes in its ds64 chunk. The reader stops
  // after the header; the render says the pipe broke and fails.
  ScratchFolder scratch;
  ASSERT_TRUE(WriteTinySong(scratch.File("tiny.xm")));
  const ToolOutput run = RunShellLine("\"$XMTOOL\" render " + scratch.File("tiny.xm") +
                                      " -o - --seconds 25000 | head -c 80 >" + scratch.File("head"));
  const std::string header = FileBytes(scratch.File("head"));
  ASSERT_EQ(header.size(), 80u);
  EXPECT_EQ(header.substr(0, 16), std::string("RF64\xFF\xFF\xFF\xFFWAVEds64", 16));
  uint64_t dataBytes = 0;
  for (int i = 7; i >= 0; --i) dataBytes = dataBytes << 8 | static_cast<uint8_t>(header[28 + i]);
  EXPECT_EQ(dataBytes, uint64_t{25000} * 44100 * 4);
  EXPECT_NE(run.err.find("cannot write to standard output: Broken pipe"), std::string::npos) << run.err;
}

// An RF64 file starts with the bytes the stream starts with: its header is written once, up front,
// with the exact sizes. Read from the file while it is being written (through /proc, as it has no
// name yet), then the render is interrupted.
TEST(XmtoolRender, LongWavFileStartsAsItsStreamDoes) {
  ScratchFolder scratch;
  ASSERT_TRUE(WriteTinySong(scratch.File("tiny.xm")));
  std::filesystem::create_directories(scratch.File("out"));
  const std::string render = "\"$XMTOOL\" render " + scratch.File("tiny.xm") + " --seconds 25000 ";
  const ToolOutput run = RunShellLine(
      render + "-o " + scratch.File("out/long.wav") + " 2>/dev/null & pid=$!\n"
      "for _ in $(seq 400); do\n"
      "  for fd in /proc/$pid/fd/*; do\n"
      "    case \"$(readlink \"$fd\")\" in " + scratch.File("out/") + "*)\n"
      "      [ \"$(stat -L -c %s \"$fd\")\" -ge 4096 ] && head -c 4096 \"$fd\" >" + scratch.File("file.head") + " && break 2;;\n"
      "    esac\n"
      "  done\n"
      "  sleep 0.02\n"
      "done\n"
      "kill -INT $pid; wait $pid; echo \"exit=$?\"\n" +
      render + "-o - 2>/dev/null | head -c 4096 >" + scratch.File("stream.head"));
  const std::string file = FileBytes(scratch.File("file.head"));
  ASSERT_EQ(file.size(), 4096u) << run.out << run.err;
  EXPECT_TRUE(file == FileBytes(scratch.File("stream.head")));
  EXPECT_NE(run.out.find("exit=130"), std::string::npos) << run.out;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.File("out")), {}), 0);
}

TEST(XmtoolRender, SeveralSongsAtOnceMatchTheirSingleRenders) {
  ScratchFolder scratch;
  ASSERT_TRUE(WriteTinySong(scratch.File("tiny.xm")));
  const std::vector<std::string> songs = {scratch.File("tiny.xm"), std::string(PELVOXA_CORPUS_DIR) + "/songs/roadblas.xm",
                                          std::string(PELVOXA_SOURCE_DIR) + "/assets/song.xm"};
  const ToolOutput all = RunXmtool("render " + songs[0] + " " + songs[1] + " " + songs[2] + " -o " +
                                   scratch.File("out") + " --jobs 3 --seconds 20");
  ASSERT_EQ(all.exitCode, 0) << all.err;
  // Reports come in the order of the songs, whichever finished first.
  EXPECT_LT(all.err.find("tiny.xm -> "), all.err.find("roadblas.xm -> "));
  EXPECT_LT(all.err.find("roadblas.xm -> "), all.err.find("song.xm -> "));
  for (const std::string& song : songs) {
    SCOPED_TRACE(song);
    const std::string name = std::filesystem::path(song).stem().string();
    const std::string single = scratch.File(name + "-single.wav");
    ASSERT_EQ(RunXmtool("render " + song + " -o " + single + " --seconds 20").exitCode, 0);
    EXPECT_EQ(FileBytes(scratch.File("out/" + name + ".wav")), FileBytes(single));
  }
}

TEST(XmtoolRender, OneSongFailingDoesNotStopTheOthers) {
  ScratchFolder scratch;
  ASSERT_TRUE(WriteTinySong(scratch.File("a.xm")));
  ASSERT_TRUE(WriteTinySong(scratch.File("c.xm")));
  const ToolOutput run = RunXmtool("render " + scratch.File("a.xm") + " " + scratch.File("b.xm") + " " +
                                   scratch.File("c.xm") + " -o " + scratch.File("out") + " --format flac --jobs 2");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("cannot load " + scratch.File("b.xm") + ": "), std::string::npos) << run.err;
  EXPECT_EQ(ReadBack(scratch.File("out/a.flac")).pcm.size(), 2u * TinySongFrames);
  EXPECT_EQ(ReadBack(scratch.File("out/c.flac")).pcm.size(), 2u * TinySongFrames);
  EXPECT_FALSE(std::filesystem::exists(scratch.File("out/b.flac")));
  // Two songs of one name cannot both go into one folder: refused before anything is written.
  std::filesystem::create_directories(scratch.File("other"));
  ASSERT_TRUE(WriteTinySong(scratch.File("other/a.xm")));
  const ToolOutput clash = RunXmtool("render " + scratch.File("a.xm") + " " + scratch.File("other/a.xm") + " -o " +
                                     scratch.File("clash"));
  EXPECT_EQ(clash.exitCode, 2);
  EXPECT_NE(clash.err.find("would both be written to"), std::string::npos) << clash.err;
  EXPECT_FALSE(std::filesystem::exists(scratch.File("clash/a.wav")));
}

TEST(XmtoolRender, FromAnOrderPositionIsThatStretchOfTheWholeSong) {
  ScratchFolder scratch;
  const std::string song = scratch.File("tiny.xm");
  ASSERT_TRUE(WriteTinySong(song));
  ASSERT_EQ(RunXmtool("render " + song + " -o " + scratch.File("whole.wav")).exitCode, 0);
  ASSERT_EQ(RunXmtool("render " + song + " -o " + scratch.File("tail.wav") + " --order 1").exitCode, 0);
  const std::vector<int16_t> whole = ReadBack(scratch.File("whole.wav")).pcm;
  const std::vector<int16_t> tail = ReadBack(scratch.File("tail.wav")).pcm;
  // Order position 1 starts after 8 rows of 4 ticks of 882 frames, and the song ends where it did.
  constexpr size_t orderOneFrame = 8 * 4 * 882;
  ASSERT_EQ(tail.size(), whole.size() - 2 * orderOneFrame);
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), whole.begin() + 2 * orderOneFrame));
}

// -q says nothing but failures; -v also the settings and the speed of each render.
TEST(XmtoolRender, QuietAndVerbose) {
  ScratchFolder scratch;
  const std::string song = scratch.File("tiny.xm");
  ASSERT_TRUE(WriteTinySong(song));
  const ToolOutput quiet = RunXmtool("render -q " + song + " -o " + scratch.File("q.wav"));
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.err, "");
  const ToolOutput verbose = RunXmtool("render -v " + song + " -o " + scratch.File("v.flac") + " --bits 24");
  EXPECT_EQ(verbose.exitCode, 0);
  EXPECT_TRUE(verbose.err.starts_with(song + ": flac, 24 bits, 44100 Hz, stereo, linear, separation 100 %, gain +0.0 dB, "
                                             "profile ft2\n" + scratch.File("v.flac") + ": 52920 frames (1.200 s), to the "
                                             "song's end; rendered in "))
      << verbose.err;
  EXPECT_NE(verbose.err.find("x real time\n"), std::string::npos) << verbose.err;
  EXPECT_EQ(RunXmtool("render -q -v " + song + " -o " + scratch.File("x.wav")).exitCode, 2);
}

TEST(XmtoolRender, InterruptedLeavesNoFile) {
  ScratchFolder scratch;
  const std::string song = std::string(PELVOXA_SOURCE_DIR) + "/assets/song.xm";
  // A day of audio cannot be done in a second: Ctrl-C comes first, and the partial file goes.
  const ToolOutput run = RunShellLine("timeout --preserve-status -s INT 1 \"$XMTOOL\" render " + song +
                                      " --seconds 86400 -o " + scratch.File("day.flac"));
  EXPECT_EQ(run.exitCode, 130);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(scratch.File(""))) ++entries;
  EXPECT_EQ(entries, 0u);
}

}  // namespace
