// Hostile inputs kept as named files, each with what it once broke: every one loads with these
// repairs or fails with this reason, and no file in the folder goes without an entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "pelvoxa/player.h"
#include "pelvoxa/render.h"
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

TEST(Malformed, EveryInputInTheFolderHasAnEntry) {
  std::set<std::string> listed;
  for (const Expected& e : inputs) listed.insert(e.file);
  for (const auto& entry : std::filesystem::directory_iterator(Folder)) {
    if (entry.path().extension() != ".xm") continue;
    EXPECT_TRUE(listed.contains(entry.path().filename().string())) << entry.path();
  }
}

}  // namespace
