// Hostile inputs kept as named files, each with what it once broke or what it tries: every one loads
// with these repairs or fails with this reason, every one that loads plays for a while without
// fault, and no file in the folder goes without an entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "pelvoxa/pelvoxa.h"
#include "tests/support/song_bytes.h"

namespace {

using Warnings = std::vector<std::string>;

const std::string Folder = std::string(PELVOXA_SOURCE_DIR) + "/tests/malformed/";

struct Expected {
  const char* file;
  const char* reason;  // null: loads
  Warnings warnings;
};

const Expected inputs[] = {
    // The older layout cut inside the second sample header: the patterns, which follow the
    // instruments, were looked for inside the cut instrument, and the first sample's length (4)
    // read as a pattern header length refused the song.
    {"load_old_layout_cut_in_sample_headers.xm", nullptr,
     {"the file ends inside instrument 1; instrument 1 is empty", "pattern 0 is missing (the file ends); it is empty"}},
    // The crafted songs of bench/hostile_songs (its --write), 32 channels at the top pitch on loops
    // of a frame or two, rows slowed by EEF: the mixer spent a segment, divisions and, for cubic and
    // sinc, a window rebuilt tap by tap on every output frame, so that 20 s of audio cost 4.6 s of
    // CPU with sinc (a render to the 30-minute cap, 7 minutes or more).
    {"play_one_frame_loop_top_pitch.xm", nullptr, {}},
    {"play_one_frame_loop_period_floor.xm", nullptr, {}},  // the period table, periods slid to the floor
    {"play_two_frame_pingpong_top_pitch.xm", nullptr, {}},
    {"play_ramps_every_tick.xm", nullptr, {}},       // tremolo: a new ramp every tick, through every pass
    {"play_retrigger_every_tick.xm", nullptr, {}},   // E91: a new note and a fading twin every tick
    // Every channel nests an E6F loop in the next one's: it never comes back to a row at the same
    // counts; info --loops 100 walked the cap a hundred times over (28 s) before it said so.
    {"play_unending_nested_loops.xm", nullptr, {}},
    // MOD: a sample that claims 40000 frames where the file holds 100, and one with no data at all.
    {"load_mod_sample_past_end.mod", nullptr,
     {"sample 1 ends after 100 of 40000 frames; the rest is silent", "sample 2 has no data (the file ends); it is silent"}},
    // MOD: a tag that claims 99 channels, beyond the replayer's channel table.
    {"load_mod_99_channels.mod", "a MOD of 99 channels (the limit is 1..32)", {}},
    // MOD: a song length of 255 where the order table holds 128.
    {"load_mod_song_length_255.mod", "song length 255 (the limit is 1..128)", {}},
    // MOD: order entries naming patterns 200 and 255 in a file of one: the patterns, read where the
    // file would hold them, run past its end.
    {"load_mod_orders_past_patterns.mod", nullptr,
     {"the file ends inside pattern 1; the rest of the patterns is empty", "sample 1 has no data (the file ends); it is silent"}},
    // S3M: pattern pointers far past the end of the file.
    {"load_s3m_pattern_pointers_past_end.s3m", nullptr, {"patterns 1 and 2 lie past the end of the file; they are empty"}},
    // S3M: 255 orders naming 254 patterns in a file of one.
    {"load_s3m_255_orders.s3m", nullptr,
     {"the order list names patterns 1 to 253, which the file does not have; they are empty"}},
    // S3M: a sample of 2^31 - 1 frames in a file of 336 bytes: it keeps the 64 it holds.
    {"load_s3m_sample_past_end.s3m", nullptr,
     {"sample 1 ends after 64 of 2147483647 frames; it is cut there",
      "sample 1: its loop ends past its end; it is cut at the end"}},
    // S3M: the file ends inside its only pattern's packed rows.
    {"load_s3m_pattern_cut_by_end.s3m", nullptr, {"pattern 0 ends with the file; the rows from there are empty"}},
    // S3M: every channel unused.
    {"load_s3m_no_channels.s3m", "the S3M has no channel", {}},
    // S3M: 65535 instruments and patterns: the pointer table runs over the file's own data, whose
    // bytes then read as pointers.
    {"load_s3m_huge_counts.s3m", nullptr,
     {"the file states 65535 instruments; the 255 a cell can name are read",
      "the file states 65535 patterns; the 254 an order can name are read",
      "42 samples from 15 to 119 lie past the end of the file; they are empty",
      "1 AdLib (FM) instrument, which this player does not play"}},
    // MOD: offsets past the sample and piled up, slides to the period limits and beyond, arpeggio
    // past the period table of finetune -1, a pattern loop and delay of 15, a note delay past the
    // row, speed 1 and tempo 255, tone portamento to notes beyond the table, a break to row 99.
    {"play_mod_extreme_effects.mod", nullptr, {}},
    // S3M: middle-C speeds of 65535, 1 and 0, slides past both period limits, retriggers with the
    // largest volume changes, an arpeggio past octave 9, offsets past the end, loops, delays and cuts
    // past the row, speed and tempo 0, every vibrato and tremor at 0 and F.
    {"play_s3m_extreme_effects.s3m", nullptr,
     {"sample 2: its loop is empty; it does not loop", "sample 3: a C-4 speed of 0 Hz; read as 8363"}},
    // IT: 65535 orders, instruments, samples and patterns in a file of 424 bytes: the offset tables
    // run over the file's own bytes, which then read as offsets.
    {"load_it_huge_counts.it", nullptr,
     {"the file states 65535 orders; the 256 an order list holds are read",
      "the file states 65535 instruments; the 255 a cell can name are read",
      "the file states 65535 samples; the 255 a note map can name are read",
      "the file states 65535 patterns; the 254 an order can name are read",
      "the file ends inside its order list and offset tables; what they lack is empty"}},
    // IT: a pattern that states 65535 rows, and a packed length past the end of the file.
    {"load_it_pattern_rows_past_limit.it", nullptr,
     {"pattern 0 has 65535 rows; it is read as 1024", "pattern 0 ends with the file; the rows from there are empty"}},
    // IT: a compressed sample of 2^31 - 1 frames held in 20 bytes, with a sustain loop past its end:
    // what is allocated follows the bytes, not the stated length.
    {"load_it_compressed_sample_past_end.it", nullptr,
     {"sample 1: its compressed data ends after 16 of 2147483647 frames; it is cut there",
      "the order list names pattern 0, which the file does not have; it is empty"}},
    // IT: envelopes that claim 200 points of the 25 stored, loops at points 250 and 251, a sustain
    // loop that ends before it starts, and ticks that go back.
    {"load_it_envelope_points_out_of_range.it", nullptr,
     {"instrument 1: its volume envelope's ticks go back; they are held",
      "instrument 1: its volume envelope's loop lies outside its points; it does not loop",
      "instrument 1: its volume envelope's sustain loop lies outside its points; it does not hold",
      "the order list names pattern 0, which the file does not have; it is empty"}},
    // IT: an order list of a skip marker and the end.
    {"load_it_no_orders.it", "the order list names no pattern", {}},
};

std::vector<uint8_t> ReadInput(const std::string& name) {
  std::vector<uint8_t> bytes;
  ReadFileBytes(Folder + name, bytes, nullptr);
  return bytes;
}

TEST(Malformed, EveryInputLoadsWithItsRepairsOrFailsWithItsReason) {
  for (const Expected& e : inputs) {
    const std::vector<uint8_t> bytes = ReadInput(e.file);
    ASSERT_FALSE(bytes.empty()) << e.file;
    SongLoadReport report;
    const SongPtr song = LoadBytesReporting(bytes, report);
    if (e.reason != nullptr) {
      EXPECT_FALSE(song) << e.file;
      EXPECT_EQ(report.error, e.reason) << e.file;
    } else {
      EXPECT_TRUE(song) << e.file << ": " << report.error;
    }
    EXPECT_EQ(report.warnings, e.warnings) << e.file;
  }
}

// The hostile songs play, under every interpolation, as long as asked: a second each, which the
// sanitizers watch.
TEST(Malformed, PlayInputsRenderWithEveryInterpolation) {
  for (const Expected& e : inputs) {
    if (std::string(e.file).rfind("play_", 0) != 0) continue;
    const SongPtr song = LoadBytes(ReadInput(e.file));
    ASSERT_TRUE(song) << e.file;
    for (const Interpolation interpolation :
         {Interpolation::Nearest, Interpolation::Linear, Interpolation::Cubic, Interpolation::Sinc}) {
      Player player;
      PlayerSettings settings;
      settings.interpolation = interpolation;
      ASSERT_TRUE(player.SetSettings(settings));
      int64_t frames = 0;
      const RenderResult result = player.Render(song.get(), MixRate, [&frames](const int16_t*, int32_t count) {
        frames += count;
        return true;
      });
      EXPECT_EQ(result.end, RenderEnd::Limit) << e.file;
      EXPECT_EQ(frames, MixRate) << e.file;
    }
  }
}

// What loads plays its first ten seconds through the whole block path without fault (the sanitizer
// builds check the memory it touches).
TEST(Malformed, EveryInputThatLoadsPlays) {
  for (const Expected& e : inputs) {
    if (e.reason != nullptr) continue;
    SongLoadReport report;
    const SongPtr song = LoadBytesReporting(ReadInput(e.file), report);
    ASSERT_TRUE(song) << e.file;
    int64_t frames = 0;
    const RenderResult result = RenderSong(song.get(), int64_t{10} * MixRate, [&frames](const int16_t*, int32_t n) {
      frames += n;
      return true;
    });
    EXPECT_EQ(result.end, RenderEnd::Limit) << e.file;
    EXPECT_EQ(frames, int64_t{10} * MixRate) << e.file;
  }
}

TEST(Malformed, EveryInputInTheFolderHasAnEntry) {
  std::set<std::string> listed;
  for (const Expected& e : inputs) listed.insert(e.file);
  for (const auto& entry : std::filesystem::directory_iterator(Folder)) {
    const std::string extension = entry.path().extension().string();
    if (extension != ".xm" && extension != ".mod" && extension != ".s3m" && extension != ".it") continue;
    EXPECT_TRUE(listed.contains(entry.path().filename().string())) << entry.path();
  }
}

}  // namespace
