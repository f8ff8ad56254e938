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
    if (extension != ".xm" && extension != ".mod" && extension != ".s3m") continue;
    EXPECT_TRUE(listed.contains(entry.path().filename().string())) << entry.path();
  }
}

}  // namespace
