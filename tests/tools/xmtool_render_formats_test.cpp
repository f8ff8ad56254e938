// What xmtool render writes, read back by other programs' readers: FLAC streams the flac program
// accepts; 24-bit and float samples that come from the mix itself; the song's tags in FLAC and WAV;
// --start at the frame a seek reaches; and a song read from standard input.
#include <FLAC/metadata.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pelvoxa/pelvoxa.h"
#include "tests/support/tool_run.h"

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

sf_count_t ReadFrames(SNDFILE* file, short* frames, sf_count_t count) { return sf_readf_short(file, frames, count); }
sf_count_t ReadFrames(SNDFILE* file, int* frames, sf_count_t count) { return sf_readf_int(file, frames, count); }
sf_count_t ReadFrames(SNDFILE* file, float* frames, sf_count_t count) { return sf_readf_float(file, frames, count); }

// Every sample of a sound file as libsndfile reads it into T: short, int (24 bits come shifted up
// by 8) or float (as stored, for a float file).
template <typename T>
std::vector<T> ReadSamples(const std::string& path, int* format = nullptr) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  std::vector<T> samples;
  if (file == nullptr) return samples;
  if (format != nullptr) *format = info.format;
  T chunk[4096 * 2];
  for (sf_count_t read; (read = ReadFrames(file, chunk, 4096)) > 0;) {
    samples.insert(samples.end(), chunk, chunk + read * info.channels);
  }
  sf_close(file);
  return samples;
}

// The library's own float render of the song, as the sink receives it.
std::vector<float> FloatRender(const std::string& path, int64_t frames) {
  SongLoadReport report;
  const SongPtr song(LoadSongFromFile(path, &report));
  std::vector<float> values;
  if (!song) return values;
  Player player;
  player.Render(song.get(), frames, [&](const float* block, int32_t count) {
    values.insert(values.end(), block, block + 2 * static_cast<size_t>(count));
    return true;
  });
  return values;
}

constexpr int64_t TinySongFrames = 60 * 882;

// A FLAC stream cannot be sought back: its stream info is complete up front, and the flac program
// decodes and checks it. A stream that cannot be written fails.
TEST(XmtoolRenderFormats, FlacStreamsPassTheFlacProgramsTest) {
  ScratchFolder scratch;
  ASSERT_TRUE(WriteTinySong(scratch.File("tiny.xm")));
  const std::string song = std::string(PELVOXA_CORPUS_DIR) + "/songs/roadblas.xm";
  for (const char* bits : {"16", "24"}) {
    SCOPED_TRACE(bits);
    const ToolOutput run = RunShellLine("set -o pipefail; \"$XMTOOL\" render " + song + " --seconds 20 -o - --format flac" +
                                        " --bits " + bits + " | tee " + scratch.File("stream.flac") + " | flac -s -t -");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string file = scratch.File("file.flac");
    ASSERT_EQ(RunXmtool("render " + song + " --seconds 20 --force -o " + file + " --bits " + bits).exitCode, 0);
    EXPECT_EQ(RunShellLine("flac -s -t " + file).exitCode, 0);
    EXPECT_TRUE(ReadSamples<int>(scratch.File("stream.flac")) == ReadSamples<int>(file));
  }
  const ToolOutput full = RunXmtool("render " + scratch.File("tiny.xm") + " -o /dev/full --format flac");
  EXPECT_EQ(full.exitCode, 1);
  EXPECT_EQ(full.err, "cannot write /dev/full: No space left on device\n");
}

// 32-bit floats are the mix as the library gives it, unclipped; 24-bit samples carry the mix's
// bits below the 16th (not a 16-bit render padded), round to the 16-bit render within one step,
// and are the same in WAV and FLAC. Floats do not go into FLAC.
TEST(XmtoolRenderFormats, TwentyFourBitsAndFloatsComeFromTheMix) {
  ScratchFolder scratch;
  const std::string song = std::string(PELVOXA_CORPUS_DIR) + "/songs/dontyou.xm";
  constexpr int64_t Frames = 3 * 44100;
  const std::string render = "render " + song + " --seconds 3 -o ";
  for (const char* output : {"a16.wav", "a24.wav --bits 24", "a24.flac --bits 24", "a32.wav --bits 32f",
                             "a32.raw --bits 32f"}) {
    ASSERT_EQ(RunXmtool(render + scratch.File(output)).exitCode, 0) << output;
  }
  int format = 0;
  const std::vector<float> floats = ReadSamples<float>(scratch.File("a32.wav"), &format);
  EXPECT_EQ(format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  EXPECT_TRUE(floats == FloatRender(song, Frames));
  const std::string wav = Slurp(scratch.File("a32.wav"));
  EXPECT_EQ(Slurp(scratch.File("a32.raw")), wav.substr(wav.find("data") + 8));

  const std::vector<short> pcm16 = ReadSamples<short>(scratch.File("a16.wav"));
  const std::vector<int> pcm24 = ReadSamples<int>(scratch.File("a24.wav"), &format);  // 24 bits, shifted up by 8
  EXPECT_EQ(format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
  ASSERT_EQ(pcm24.size(), 2u * Frames);
  ASSERT_EQ(pcm16.size(), pcm24.size());
  size_t beyond = 0, finer = 0;
  for (size_t i = 0; i < pcm24.size(); ++i) {
    beyond += std::abs(pcm24[i] / 65536.0 - pcm16[i]) > 1.0;
    finer += (pcm24[i] >> 8) % 256 != 0;
  }
  EXPECT_EQ(beyond, 0u);
  EXPECT_GT(finer, pcm24.size() / 2);
  EXPECT_TRUE(ReadSamples<int>(scratch.File("a24.flac")) == pcm24);

  const ToolOutput flacFloats = RunXmtool(render + scratch.File("f.flac") + " --bits 32f");
  EXPECT_EQ(flacFloats.exitCode, 2);
  EXPECT_EQ(flacFloats.err, "FLAC holds integer samples: --bits 16 or 24 (32f goes into WAV or raw)\n");
}

// FLAC keeps the title, the song message, the tracker and the encoder; WAV the title, the message
// and the encoder in its LIST/INFO chunk; a stream the same as its file.
TEST(XmtoolRenderFormats, FilesCarryTheSongsTags) {
  ScratchFolder scratch;
  const std::string song = std::string(PELVOXA_CORPUS_DIR) + "/songs/roadblas.xm";
  ASSERT_EQ(RunXmtool("render " + song + " --seconds 1 -o " + scratch.File("r.flac")).exitCode, 0);
  ASSERT_EQ(RunXmtool("render " + song + " --seconds 1 -o " + scratch.File("r.wav")).exitCode, 0);
  FLAC__StreamMetadata* tags = nullptr;
  ASSERT_TRUE(FLAC__metadata_get_tags(scratch.File("r.flac").c_str(), &tags));
  std::vector<std::string> comments;
  for (FLAC__uint32 i = 0; i < tags->data.vorbis_comment.num_comments; ++i) {
    const FLAC__StreamMetadata_VorbisComment_Entry& entry = tags->data.vorbis_comment.comments[i];
    comments.emplace_back(reinterpret_cast<const char*>(entry.entry), entry.length);
  }
  FLAC__metadata_object_delete(tags);
  EXPECT_EQ(comments, (std::vector<std::string>{"TITLE=(NSD4) roadblast", "TRACKER=FastTracker v2.00",
                                                "ENCODER=xmtool " PELVOXA_VERSION}));

  SF_INFO info{};
  SNDFILE* wav = sf_open(scratch.File("r.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(wav, nullptr);
  const char* title = sf_get_string(wav, SF_STR_TITLE);
  const char* software = sf_get_string(wav, SF_STR_SOFTWARE);
  EXPECT_EQ(std::string(title != nullptr ? title : ""), "(NSD4) roadblast");
  EXPECT_EQ(std::string(software != nullptr ? software : ""), "xmtool " PELVOXA_VERSION);
  sf_close(wav);

  // The song message goes into both as the comment.
  ASSERT_TRUE(WriteTinySong(scratch.File("tiny.xm")));
  std::string bytes = Slurp(scratch.File("tiny.xm"));
  bytes += std::string("text") + std::string("\x0E\0\0\0", 4) + "made for\rtests";
  std::ofstream(scratch.File("told.xm"), std::ios::binary) << bytes;
  ASSERT_EQ(RunXmtool("render " + scratch.File("told.xm") + " -o " + scratch.File("told.flac")).exitCode, 0);
  ASSERT_TRUE(FLAC__metadata_get_tags(scratch.File("told.flac").c_str(), &tags));
  const int at = FLAC__metadata_object_vorbiscomment_find_entry_from(tags, 0, "COMMENT");
  ASSERT_GE(at, 0);
  const FLAC__StreamMetadata_VorbisComment_Entry& comment = tags->data.vorbis_comment.comments[at];
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(comment.entry), comment.length), "COMMENT=made for\ntests");
  FLAC__metadata_object_delete(tags);
  ASSERT_EQ(RunXmtool("render " + scratch.File("told.xm") + " -o " + scratch.File("told.wav")).exitCode, 0);
  EXPECT_NE(Slurp(scratch.File("told.wav")).find(std::string("ICMT\x0F\0\0\0made for\ntests\0", 23)), std::string::npos);
}

// --start renders from the frame a seek to that time reaches, as playback after a seek plays it,
// up to the song's end; positions start there too.
TEST(XmtoolRenderFormats, StartIsTheFrameASeekReaches) {
  ScratchFolder scratch;
  const std::string song = std::string(PELVOXA_CORPUS_DIR) + "/songs/roadblas.xm";
  ASSERT_EQ(RunXmtool("render " + song + " --start 1:30.25 -o " + scratch.File("tail.wav")).exitCode, 0);
  SongLoadReport report;
  const SongPtr loaded(LoadSongFromFile(song, &report));
  ASSERT_TRUE(loaded);
  Player player;
  const int64_t start = 90 * 44100 + 11025;
  std::vector<short> expected;
  const RenderResult result = player.RenderAt(loaded.get(), start, RenderUntilEnd, [&](const int16_t* pcm, int32_t count) {
    expected.insert(expected.end(), pcm, pcm + 2 * static_cast<size_t>(count));
    return true;
  });
  EXPECT_EQ(result.frames, player.SongLengthFrames(loaded.get()) - start);
  EXPECT_TRUE(ReadSamples<short>(scratch.File("tail.wav")) == expected);

  const ToolOutput rows = RunXmtool("positions --csv " + song + " --start 1:30.25");
  ASSERT_EQ(rows.exitCode, 0);
  const size_t first = rows.out.find('\n') + 1;
  const int64_t firstFrame = std::stoll(rows.out.substr(rows.out.find(',', first) + 1));
  EXPECT_GE(firstFrame, start);
  EXPECT_LT(firstFrame, start + 3 * 882);  // the next row start: speed 3 at 125 BPM
  const ToolOutput late = RunXmtool("render " + song + " --start 2:00 -o " + scratch.File("late.wav"));
  EXPECT_EQ(late.exitCode, 2);
  EXPECT_EQ(late.err, "--start 2:00.0 lies past the end of " + song + " (1:39.8); --seconds plays on past it\n");
}

// - reads the song from standard input, for every subcommand that takes songs.
TEST(XmtoolRenderFormats, DashReadsTheSongFromStandardInput) {
  ScratchFolder scratch;
  ASSERT_TRUE(WriteTinySong(scratch.File("tiny.xm")));
  ASSERT_EQ(RunXmtool("render " + scratch.File("tiny.xm") + " -o " + scratch.File("file.wav")).exitCode, 0);
  const ToolOutput piped = RunShellLine("\"$XMTOOL\" render - -o " + scratch.File("piped.wav") + " <" + scratch.File("tiny.xm"));
  ASSERT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_EQ(Slurp(scratch.File("piped.wav")), Slurp(scratch.File("file.wav")));
  const ToolOutput info = RunShellLine("cat " + scratch.File("tiny.xm") + " | \"$XMTOOL\" info -");
  EXPECT_EQ(info.exitCode, 0);
  EXPECT_EQ(info.out.substr(0, info.out.find('\n')), "file:            standard input");
  // Into a folder, the song from standard input is named stdin.
  const ToolOutput folder = RunShellLine("\"$XMTOOL\" render - " + scratch.File("tiny.xm") + " -o " + scratch.File("out") +
                                         " <" + scratch.File("tiny.xm"));
  EXPECT_EQ(folder.exitCode, 0) << folder.err;
  EXPECT_EQ(Slurp(scratch.File("out/stdin.wav")), Slurp(scratch.File("file.wav")));
  const ToolOutput empty = RunShellLine("\"$XMTOOL\" info - </dev/null");
  EXPECT_EQ(empty.exitCode, 1);
  EXPECT_TRUE(empty.err.starts_with("cannot load standard input: ")) << empty.err;
  // Bytes that name no format are refused when their start has said so, not after 256 MiB of them.
  const ToolOutput zeros = RunShellLine("\"$XMTOOL\" info - </dev/zero");
  EXPECT_EQ(zeros.exitCode, 1);
  EXPECT_TRUE(zeros.err.starts_with("cannot load standard input: not a song this player reads")) << zeros.err;
}

}  // namespace
