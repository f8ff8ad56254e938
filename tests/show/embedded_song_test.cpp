// The song embedded in the intro, loaded the way the show loads it (memory stream over the
// embedded bytes, empty name): the shape the timeline counts on.
#include "show/embedded_song.h"

#include <gtest/gtest.h>

#include <span>

#include "pelvoxa/default_player.h"
#include "pelvoxa/song_info.h"

extern const unsigned char EmbeddedSong[];
extern const std::size_t EmbeddedSongSize;

namespace {

TEST(EmbeddedSong, LoadsThroughTheMemoryStreamInTheTimelinesShape) {
  Song* song = LoadEmbeddedSong();
  ASSERT_NE(song, nullptr);
  EXPECT_TRUE(IsSongReaderInstalled());
  EXPECT_EQ(song->songLength, 15);
  EXPECT_EQ(song->restartPosition, 5);
  EXPECT_EQ(song->channelCount, 26);
  EXPECT_EQ(song->patternCount, 12);
  for (int p = 0; p < 11; ++p) EXPECT_EQ(song->patterns[p].rowCount, 64) << p;
  EXPECT_EQ(song->patterns[11].rowCount, 32);
  EXPECT_EQ(song->defaultSpeed, 4);
  EXPECT_EQ(song->defaultBpm, 125);
  EXPECT_EQ(song->flags & SongFlagLinear, SongFlagLinear);
  ASSERT_EQ(song->instrumentCount, 20);

  // Exactly one sample is stored with 16 bits, and it loops forward over all of itself.
  const SongInfo info = ReadSongInfo(std::span<const uint8_t>(EmbeddedSong, EmbeddedSongSize));
  ASSERT_EQ(info.instruments.size(), 20u);
  int sixteenBitSamples = 0;
  for (int i = 0; i < song->instrumentCount; ++i) {
    ASSERT_EQ(song->instruments[i].sampleCount, 1) << i;
    ASSERT_EQ(info.instruments[i].samples.size(), 1u) << i;
    if (info.instruments[i].samples[0].bits != 16) continue;
    ++sixteenBitSamples;
    const Sample& sample = *song->instruments[i].samples[0];
    EXPECT_EQ(sample.loopMode, LoopForward);
    EXPECT_EQ(sample.loopStart, 0u);
    EXPECT_EQ(sample.loopLength, sample.length);
    EXPECT_EQ(sample.data[sample.length], sample.data[0]);  // the loop-end frame
  }
  EXPECT_EQ(sixteenBitSamples, 1);
  EXPECT_TRUE(FreeSong(song));
}

}  // namespace
