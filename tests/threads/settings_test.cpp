// Output settings in playback: the device hears what a render with the same settings gives, mono on
// both sides; settings changed while a player plays wait for its next Play, and the mixing thread
// never sees them change under it.
#include <gtest/gtest.h>

#include <vector>

#include "pelvoxa/player.h"
#include "tests/support/song_bytes.h"

namespace {

std::vector<int16_t> Rendered(const Song* song, const PlayerSettings& settings, int64_t frames) {
  Player player;
  EXPECT_TRUE(player.SetSettings(settings));
  std::vector<int16_t> pcm;
  player.Render(song, frames, [&](const int16_t* block, int32_t count) {
    pcm.insert(pcm.end(), block, block + static_cast<size_t>(count) * settings.channels);
    return true;
  });
  return pcm;
}

TEST(PlaybackSettings, DeviceHearsTheSettingsPlayStartedWith) {
  const SongPtr song = LoadBytes(ReadCorpusFile("songs/dontyou.xm"));
  ASSERT_TRUE(song);
  PlayerSettings started;
  started.interpolation = Interpolation::Sinc;
  started.stereoSeparation = 160;
  started.gainDb = -4.5;
  constexpr int Steps = 40;
  const std::vector<int16_t> expected = Rendered(song.get(), started, Steps * BlockFrames);

  Player player;
  player.SetAudioDeviceFactory(MakeOfflineDevice);
  ASSERT_TRUE(player.SetSettings(started));
  ASSERT_TRUE(player.Play(song.get()));
  std::vector<int16_t> played(expected.size());
  for (int step = 0; step < Steps; ++step) {
    PlayerSettings changed;
    changed.interpolation = static_cast<Interpolation>(step % 4);
    changed.channels = 1 + step % 2;
    changed.gainDb = -step;
    ASSERT_TRUE(player.SetSettings(changed));
    ASSERT_TRUE(player.AdvanceOfflineDevice(BlockFrames, played.data() + 2 * step * BlockFrames));
  }
  EXPECT_TRUE(played == expected);

  // The next Play takes the settings last set: here mono, on both sides.
  PlayerSettings mono;
  mono.channels = 1;
  mono.interpolation = Interpolation::Cubic;
  ASSERT_TRUE(player.SetSettings(mono));
  const std::vector<int16_t> middle = Rendered(song.get(), mono, 10 * BlockFrames);
  ASSERT_TRUE(player.Play(song.get()));
  std::vector<int16_t> heard(2 * middle.size());
  ASSERT_TRUE(player.AdvanceOfflineDevice(10 * BlockFrames, heard.data()));
  player.Stop();
  for (size_t k = 0; k < middle.size(); ++k) {
    ASSERT_EQ(heard[2 * k], middle[k]) << k;
    ASSERT_EQ(heard[2 * k + 1], middle[k]) << k;
  }
}

}  // namespace
