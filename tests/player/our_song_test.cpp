// The song built into the intro, loaded through the player's loader: the shape that the show's
// timeline counts on, no effect that would move its order positions in time, and clean samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "pelvoxa/default_player.h"
#include "pelvoxa/song.h"
#include "pelvoxa/load.h"

namespace {

const std::string SongPath = std::string(PELVOXA_SOURCE_DIR) + "/assets/song.xm";

struct HookCall {
  int32_t byteCount, bits, instrument, sample;
};
std::vector<HookCall> hookCalls;
int RecordSampleFormat(void* buffer, int32_t byteCount, int32_t bits, int32_t instrument, int32_t sample) {
  (void)buffer;  // zero-filled by the loader; silence is all this test needs
  hookCalls.push_back({byteCount, bits, instrument, sample});
  return 0;
}

class OurSong : public ::testing::Test {
 protected:
  void SetUp() override {
    SongLoadReport report;
    song_ = LoadSongFromFile(SongPath, &report);
    ASSERT_NE(song_, nullptr) << SongPath << ": " << report.error << "; regenerate it with build/release/tools/make_song";
  }
  void TearDown() override { FreeSong(song_); }
  const NoteCell& Cell(int pattern, int row, int channel) const {
    return song_->patterns[pattern].cells[row * song_->channelCount + channel];
  }
  Song* song_ = nullptr;
};

// 15 order positions of 5.12 s (64 rows at 4 ticks of 20 ms), the last a 32-row pattern reached at
// 71.68 s, where the show ends; playback goes on at order 5 after it.
TEST_F(OurSong, HasTheShapeTheTimelineCountsOn) {
  EXPECT_EQ(song_->songLength, 15);
  EXPECT_EQ(song_->restartPosition, 5);
  EXPECT_EQ(song_->channelCount, 26);
  EXPECT_EQ(song_->patternCount, 12);
  EXPECT_EQ(song_->usedPatternCount, 12);
  EXPECT_EQ(song_->instrumentCount, 20);
  EXPECT_EQ(song_->defaultSpeed, 4);
  EXPECT_EQ(song_->defaultBpm, 125);
  EXPECT_EQ(song_->flags & 1, 1) << "linear frequencies";
  for (int p = 0; p < 11; ++p) EXPECT_EQ(song_->patterns[p].rowCount, 64) << "pattern " << p;
  EXPECT_EQ(song_->patterns[11].rowCount, 32);
  EXPECT_EQ(song_->orderTable[14], 11);
  for (int order = 0; order < 14; ++order) EXPECT_NE(song_->orderTable[order], 11) << "order " << order;
  for (int i = 0; i < song_->instrumentCount; ++i) EXPECT_EQ(song_->instruments[i].sampleCount, 1) << i;
}

// Speed, tempo, jumps, breaks, pattern loops and pattern delays would all move the order positions
// away from the times at which the show switches its effects.
TEST_F(OurSong, HasNoEffectThatMovesTheTimeline) {
  constexpr uint8_t PositionJump = 0x0B, PatternBreak = 0x0D, SetSpeed = 0x0F, Extended = 0x0E;
  for (int p = 0; p < song_->patternCount; ++p)
    for (int row = 0; row < song_->patterns[p].rowCount; ++row)
      for (int ch = 0; ch < song_->channelCount; ++ch) {
        const NoteCell& c = Cell(p, row, ch);
        SCOPED_TRACE("pattern " + std::to_string(p) + " row " + std::to_string(row) + " channel " +
                     std::to_string(ch));
        EXPECT_NE(c.effect, SetSpeed);
        EXPECT_NE(c.effect, PositionJump);
        EXPECT_NE(c.effect, PatternBreak);
        if (c.effect == Extended) {
          EXPECT_NE(c.param >> 4, 0x6) << "pattern loop";
          EXPECT_NE(c.param >> 4, 0xE) << "pattern delay";
        }
        EXPECT_TRUE(c.note == 0 || (c.note >= 1 && c.note <= 96) || c.note == KeyOffNote);
        EXPECT_LE(c.instrument, song_->instrumentCount);
      }
}

// Every order position is heard: each pattern starts notes.
TEST_F(OurSong, EveryOrderPositionPlaysNotes) {
  for (int order = 0; order < song_->songLength; ++order) {
    const int p = song_->orderTable[order];
    int notes = 0;
    for (int row = 0; row < song_->patterns[p].rowCount; ++row)
      for (int ch = 0; ch < song_->channelCount; ++ch)
        notes += Cell(p, row, ch).note >= 1 && Cell(p, row, ch).note <= 96 && Cell(p, row, ch).instrument != 0;
    EXPECT_GT(notes, 10) << "order " << order;
  }
}

// A loop must continue its waveform across the seam (the step from the last loop frame back to
// the first no larger than the loop's own steps) and hold no DC; one-shots start and end at rest.
TEST_F(OurSong, SamplesLoopSeamlesslyWithoutDcAndOneShotsEndAtRest) {
  for (int i = 0; i < song_->instrumentCount; ++i) {
    const Sample& s = *song_->instruments[i].samples[0];
    SCOPED_TRACE("instrument " + std::to_string(i + 1));
    ASSERT_NE(s.data, nullptr);
    ASSERT_GT(s.length, 1u);
    if (s.loopMode == LoopForward) {
      const uint32_t end = s.loopStart + s.loopLength;
      ASSERT_LE(end, s.length);
      int largestStep = 0;
      double sum = 0;
      for (uint32_t k = s.loopStart; k < end; ++k) {
        sum += s.data[k];
        if (k + 1 < end) largestStep = std::max(largestStep, std::abs(s.data[k + 1] - s.data[k]));
      }
      EXPECT_LE(std::abs(s.data[end - 1] - s.data[s.loopStart]), largestStep);
      EXPECT_LT(std::abs(sum / s.loopLength), 0.01 * 32768) << "DC in the loop";
    } else {
      EXPECT_EQ(s.loopMode, LoopNone);
      EXPECT_LE(std::abs(s.data[0]), 256);
      EXPECT_LE(std::abs(s.data[s.length - 1]), 256);
    }
  }
}

// One instrument, the sub bass, is stored as 16-bit: 344 bytes, looped over all of them.
TEST(OurSongFormat, HasOneSixteenBitSampleLoopedOverAllOfIt) {
  hookCalls.clear();
  SongLoadReport report;
  Song* song = LoadSongFromFile(SongPath, &report, RecordSampleFormat);
  ASSERT_NE(song, nullptr) << report.error;
  int sixteenBit = 0;
  for (const HookCall& call : hookCalls) {
    if (call.bits != 16) continue;
    ++sixteenBit;
    EXPECT_EQ(call.byteCount, 344);
    const Sample& s = *song->instruments[call.instrument].samples[call.sample];
    EXPECT_EQ(s.length, 172u);
    EXPECT_EQ(s.loopStart, 0u);
    EXPECT_EQ(s.loopLength, 172u);
    EXPECT_EQ(s.loopMode, LoopForward);
  }
  EXPECT_EQ(sixteenBit, 1);
  EXPECT_EQ(hookCalls.size(), 20u);
  FreeSong(song);
}

}  // namespace
