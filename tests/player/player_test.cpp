// The player as an object: a song is left as loaded, so a render after walks, seeks and earlier
// renders equals a fresh one; a throwing sink leaves the player usable; positions past row 255 and
// song times past 32 bits are kept whole.
#include "pelvoxa/player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "pelvoxa/default_player.h"
#include "pelvoxa/load.h"
#include "player/output/output.h"
#include "player/replay/effects.h"
#include "tests/support/built_song.h"
#include "tests/support/render_pcm.h"
#include "tests/support/song_bytes.h"

namespace {

// A song whose play changes what the file says if anything does: E5x sets finetune, H slides the
// global volume by the memory of an earlier H (the second row's H00).
std::vector<uint8_t> FinetuneAndGlobalSlideSong() {
  xm::Sample square;
  for (int i = 0; i < 64; ++i) square.frames.push_back(i % 16 < 8 ? 90 : -90);
  square.loopType = 1;
  square.loopLength = 64;
  xm::Song song = SongWithSamples({square});
  song.channels = 2;
  song.speed = 3;
  song.patterns.resize(2);
  song.patterns[0].rows = 4;
  song.patterns[1].rows = 4;
  song.orders = {0, 1};
  auto& cells0 = song.patterns[0].cells;
  cells0.assign(4 * 2, xm::Cell{});
  cells0[0] = xm::Cell{49, 1, 0, EffectExtended, 0x5C};  // C-4, finetune set to 12
  cells0[2] = xm::Cell{49, 1, 0, EffectGlobalVolumeSlide, 0x04};
  cells0[4] = xm::Cell{0, 0, 0, EffectGlobalVolumeSlide, 0x00};
  auto& cells1 = song.patterns[1].cells;
  cells1.assign(4 * 2, xm::Cell{});
  cells1[0] = xm::Cell{0, 0, 0, EffectGlobalVolumeSlide, 0x00};  // slides by the memory: 0x04 once set
  cells1[2] = xm::Cell{49, 1, 0, 0, 0};
  return xm::Write(song);
}

TEST(PlayerObject, RenderAfterWalksSeeksAndRendersEqualsAFreshOne) {
  const std::vector<uint8_t> tiny = FinetuneAndGlobalSlideSong();
  for (const std::vector<uint8_t>& bytes : {tiny, ReadCorpusFile("songs/roadblas.xm")}) {
    constexpr int64_t Frames = 20 * MixRate;
    const std::vector<int16_t> fresh = RenderPcm(LoadBytes(bytes).get(), Frames);
    ASSERT_FALSE(fresh.empty());

    const SongPtr song = LoadBytes(bytes);
    ASSERT_TRUE(song);
    Player player;
    player.SetAudioDeviceFactory(MakeOfflineDevice);
    EXPECT_EQ(RenderPcm(player, song.get(), Frames), fresh);
    struct Nothing final : SongWalker {
      bool BeforeTick(const PlayState&) override { return true; }
      void AfterTick(const PlayState&) override {}
    } nothing;
    player.Walk(song.get(), RenderUntilEnd, nothing);
    ASSERT_TRUE(player.Play(song.get(), song->songLength - 1));
    ASSERT_TRUE(player.AdvanceOfflineDevice(3 * MixRate));
    ASSERT_TRUE(player.Play(song.get(), 0));
    ASSERT_TRUE(player.AdvanceOfflineDevice(MixRate));
    player.Stop();
    EXPECT_EQ(RenderPcm(player, song.get(), Frames), fresh);
    // Another player, meanwhile, renders the same.
    EXPECT_EQ(RenderPcm(song.get(), Frames), fresh);
  }
}

TEST(PlayerObject, ThrowingSinkLeavesThePlayerUsable) {
  const SongPtr song = LoadBytes(ReadCorpusFile("songs/dontyou.xm"));
  ASSERT_TRUE(song);
  const std::vector<int16_t> fresh = RenderPcm(song.get(), 5 * MixRate);
  Player player;
  int calls = 0;
  EXPECT_THROW(player.Render(song.get(), 5 * MixRate,
                             [&calls](const int16_t*, int32_t) -> bool {
                               if (++calls == 3) throw std::runtime_error("disk full");
                               return true;
                             }),
               std::runtime_error);
  EXPECT_EQ(RenderPcm(player, song.get(), 5 * MixRate), fresh);
  player.SetAudioDeviceFactory(MakeOfflineDevice);
  EXPECT_TRUE(player.Play(song.get()));
}

// One pattern of 300 rows at speed 1: the song ends after all of them, and what is heard names
// rows past 255 as they are.
TEST(PlayerObject, RowsPast255CountWhole) {
  BuiltSong built(2, 1, 125);
  built.AddPattern(300);
  built.SetOrders({0}, 0);
  built.Cell(0, 280, 0) = NoteCell{0, 0, 0, EffectExtended, 0x60};
  built.Cell(0, 281, 0) = NoteCell{0, 0, 0, EffectExtended, 0x61};  // rows 280..281 twice
  constexpr int64_t RowFrames = 882;
  EXPECT_EQ(SongLengthFrames(built.get()), 302 * RowFrames);

  Player player;
  player.SetAudioDeviceFactory(MakeOfflineDevice);
  ASSERT_TRUE(player.Play(built.get()));
  ASSERT_TRUE(player.AdvanceOfflineDevice(270 * RowFrames));
  HeardBlock heard;
  ASSERT_TRUE(player.Heard(heard));
  EXPECT_EQ(heard.row, 270);  // the stamp of the block heard (269, to frame 238680): the row at its end
  EXPECT_FALSE(heard.ended);
}

// Muted channels play on silently: the two halves of a song, each with the other half muted, add up
// to the whole song (to within the rounding of each half to 16 bits).
TEST(PlayerObject, MutedChannelsPlayOnSilently) {
  const SongPtr song = LoadBytes(ReadCorpusFile("songs/dontyou.xm"));
  ASSERT_TRUE(song);
  constexpr int64_t Frames = 10 * MixRate;
  const std::vector<int16_t> whole = RenderPcm(song.get(), Frames);
  const uint32_t evenChannels = 0x55555555u;
  Player player;
  player.SetMutedChannels(~0u);
  const std::vector<int16_t> none = RenderPcm(player, song.get(), Frames);
  EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](int16_t v) { return v == 0; }));
  player.SetMutedChannels(evenChannels);
  const std::vector<int16_t> odd = RenderPcm(player, song.get(), Frames);
  player.SetMutedChannels(~evenChannels);
  const std::vector<int16_t> even = RenderPcm(player, song.get(), Frames);
  EXPECT_EQ(player.MutedChannels(), ~evenChannels);
  ASSERT_EQ(whole.size(), odd.size());
  ASSERT_EQ(whole.size(), even.size());
  int64_t apart = 0;
  for (size_t i = 0; i < whole.size(); ++i) {
    const int sum = std::clamp(odd[i] + even[i], -32768, 32767);
    if (std::abs(sum - whole[i]) > 1) ++apart;
  }
  EXPECT_EQ(apart, 0);
  EXPECT_NE(odd, whole);
  EXPECT_NE(even, whole);
}

// Playing from a frame hears what a render hears there, once the notes that were already sounding
// (which a seek does not carry over) have been replaced.
TEST(PlayerObject, PlayAtStartsOnTheFrameOnAShortRing) {
  BuiltSong built(2, 4, 125);
  FillPlainSong(built, 3, 16);
  Player player;
  PlayerSettings settings;
  settings.bufferMilliseconds = 100;
  ASSERT_TRUE(player.SetSettings(settings));
  player.SetAudioDeviceFactory(MakeOfflineDevice);
  const int64_t frame = 16 * 4 * 882 + 1000;  // order position 1, inside its first row
  ASSERT_TRUE(player.PlayAt(built.get(), frame));
  HeardBlock heard;
  ASSERT_TRUE(player.Heard(heard));
  EXPECT_EQ(heard.order, 1);
  EXPECT_EQ(heard.frame, frame + BlockFrames);  // the first block mixed from there
  EXPECT_EQ(player.state().output.format.ringFrames, 10 * BlockFrames);
  ASSERT_TRUE(player.AdvanceOfflineDevice(20 * BlockFrames));
  ASSERT_TRUE(player.Heard(heard));
  EXPECT_EQ(heard.frame, frame + 21 * BlockFrames);
  EXPECT_FALSE(player.PlayAt(built.get(), -1));
  EXPECT_FALSE(player.PlayAt(nullptr, 0));
}

TEST(PlayerObject, OrderStartFrameIsWherePlaybackFromThereBegins) {
  BuiltSong built(2, 4, 125);
  FillPlainSong(built, 3, 16);
  built.SetOrders({0, 1, 2, 0}, 0);
  built.Cell(1, 15, 0) = NoteCell{0, 0, 0, EffectPositionJump, 3};  // order position 2 is passed by
  Player player;
  constexpr int64_t OrderFrames = 16 * 4 * 882;
  EXPECT_EQ(player.OrderStartFrame(built.get(), 0), 0);
  EXPECT_EQ(player.OrderStartFrame(built.get(), 1), OrderFrames);
  EXPECT_EQ(player.OrderStartFrame(built.get(), 3), 2 * OrderFrames);
  EXPECT_EQ(player.OrderStartFrame(built.get(), 2), -1);
  EXPECT_EQ(player.OrderStartFrame(built.get(), 4), -1);
  EXPECT_EQ(player.OrderStartFrame(nullptr, 0), -1);
}

TEST(PlayerObject, SongTimeRunsPast32Bits) {
  Player player;
  Replayer& replayer = player.state().replayer;
  replayer.mixRate = MixRate;
  replayer.timeMs = INT_MAX;
  AdvanceSongClock(replayer, 882);
  EXPECT_EQ(replayer.timeMs, int64_t{INT_MAX} + 19);
}

TEST(PlayerObject, SettingsOutOfRangeAreRefused) {
  Player player;
  const auto with = [](auto change) {
    PlayerSettings settings;
    change(settings);
    return settings;
  };
  for (const PlayerSettings& bad :
       {with([](auto& s) { s.rate = MinRate - 1; }), with([](auto& s) { s.rate = MaxRate + 1; }),
        with([](auto& s) { s.rate = 0; }), with([](auto& s) { s.stereoSeparation = -1; }),
        with([](auto& s) { s.stereoSeparation = 201; }), with([](auto& s) { s.gainDb = 24.5; }),
        with([](auto& s) { s.gainDb = -61; }), with([](auto& s) { s.channels = 3; }),
        with([](auto& s) { s.interpolation = static_cast<Interpolation>(9); })}) {
    EXPECT_FALSE(player.SetSettings(bad));
  }
  EXPECT_EQ(player.Settings().rate, MixRate);
  EXPECT_TRUE(player.SetSettings(with([](auto& s) { s.rate = 48000; })));
  EXPECT_EQ(player.Settings().rate, 48000);
}

}  // namespace
