// Output settings in playback: the device hears what a render with the same settings gives, mono on
// both sides; settings changed while a player plays wait for its next Play, and the mixing thread
// never sees them change under it. Players that filter with cubic and sinc, each with tables of its
// own, render on parallel threads as they do alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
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

// Gain and separation change while the player plays, without starting over: the blocks mixed before
// the change sound as the old settings render them, those mixed after it (a ring later) as the new.
TEST(PlaybackSettings, GainAndSeparationChangeWhilePlaying) {
  const SongPtr song = LoadBytes(ReadCorpusFile("songs/dontyou.xm"));
  ASSERT_TRUE(song);
  PlayerSettings before;
  before.bufferMilliseconds = MinBufferMilliseconds;  // a ring of four blocks
  PlayerSettings after = before;
  after.gainDb = -9.0;
  after.stereoSeparation = 180;
  constexpr int BlocksBefore = 10, RingBlocks = 4, BlocksAfter = 20;
  constexpr int64_t Frames = int64_t{BlocksBefore + BlocksAfter} * BlockFrames;
  const std::vector<int16_t> old = Rendered(song.get(), before, Frames);
  const std::vector<int16_t> changed = Rendered(song.get(), after, Frames);

  Player player;
  player.SetAudioDeviceFactory(MakeOfflineDevice);
  ASSERT_TRUE(player.SetSettings(before));
  ASSERT_TRUE(player.Play(song.get()));
  std::vector<int16_t> played(2 * Frames);
  ASSERT_TRUE(player.AdvanceOfflineDevice(BlocksBefore * BlockFrames, played.data()));
  EXPECT_FALSE(player.SetGainAndSeparation(MaxGainDb + 1.0, 100));
  ASSERT_TRUE(player.SetGainAndSeparation(after.gainDb, after.stereoSeparation));
  ASSERT_TRUE(player.AdvanceOfflineDevice(BlocksAfter * BlockFrames, played.data() + 2 * BlocksBefore * BlockFrames));
  player.Stop();
  EXPECT_EQ(player.Settings().gainDb, after.gainDb);
  const auto same = [&](const std::vector<int16_t>& expected, int64_t fromBlock, int64_t toBlock) {
    return std::equal(played.begin() + 2 * fromBlock * BlockFrames, played.begin() + 2 * toBlock * BlockFrames,
                      expected.begin() + 2 * fromBlock * BlockFrames);
  };
  EXPECT_TRUE(same(old, 0, BlocksBefore));
  EXPECT_TRUE(same(changed, BlocksBefore + RingBlocks + 1, BlocksBefore + BlocksAfter));
}

TEST(PlaybackSettings, FilteringPlayersRenderInParallelAsAlone) {
  const SongPtr song = LoadBytes(ReadCorpusFile("songs/dontyou.xm"));
  ASSERT_TRUE(song);
  constexpr int Players = 4;
  constexpr int64_t Frames = 40 * BlockFrames;
  std::vector<PlayerSettings> settings(Players);
  for (int i = 0; i < Players; ++i) {
    settings[i].interpolation = i % 2 == 0 ? Interpolation::Sinc : Interpolation::Cubic;
    settings[i].rate = i < 2 ? 44100 : 48000;
  }
  std::vector<std::vector<int16_t>> together(Players);
  std::vector<std::thread> threads;
  for (int i = 0; i < Players; ++i) {
    threads.emplace_back([&, i] { together[i] = Rendered(song.get(), settings[i], Frames); });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < Players; ++i) {
    EXPECT_EQ(together[i].size(), 2u * Frames) << "player " << i;
    EXPECT_TRUE(together[i] == Rendered(song.get(), settings[i], Frames)) << "player " << i;
  }
}

}  // namespace
