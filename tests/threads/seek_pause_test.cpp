// What a player program adds to playback: restarting at an order position (PlaySongFrom), pausing
// the device (PauseSong), and the stamp fields a display reads (GetHeardBlock): exact frame, speed,
// BPM, the end of the song, and channel levels. Devices: the offline one, moved by the test, and
// the clock for pausing in real time.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "player/replay/effects.h"
#include "pelvoxa/default_player.h"
#include "tests/support/built_song.h"
#include "tests/support/song_bytes.h"
#include "tests/support/tiny_song.h"

namespace {

class Seeking : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallInertSongReader();
    SetAudioDeviceFactory(MakeOfflineDevice);
  }
  void TearDown() override {
    StopSong(built.get());
    SetAudioDeviceFactory(nullptr);
  }
  HeardBlock Heard(Song* song) {
    HeardBlock heard;
    EXPECT_TRUE(GetHeardBlock(song, heard));
    return heard;
  }
  // 125 BPM, speed 4, three 16-row patterns in order.
  BuiltSong built{2, 4, 125};
};

TEST_F(Seeking, StartsAtTheOrderPositionWithTheTempoTheSongHasThere) {
  for (int i = 0; i < 3; ++i) built.AddPattern(16);
  built.SetOrders({0, 1, 2}, 0);
  built.Cell(0, 0, 0) = NoteCell{0, 0, 0, EffectSetSpeedTempo, 2};    // speed 2 from row 0
  built.Cell(0, 1, 1) = NoteCell{0, 0, 0, EffectSetSpeedTempo, 150};  // 150 BPM (735 frames a tick) from row 1
  Song* song = built.get();

  ASSERT_TRUE(PlaySongFrom(song, 2));
  const HeardBlock heard = Heard(song);
  EXPECT_EQ(heard.order, 2);
  EXPECT_EQ(heard.row, 0);
  EXPECT_EQ(heard.speed, 2);
  EXPECT_EQ(heard.bpm, 150);
  // Order position 2 starts after row 0 (2 ticks of 882) and 31 rows of 2 ticks of 735; the stamp
  // heard first is that of the first block mixed from there.
  EXPECT_EQ(heard.frame, 2 * 882 + 31 * 2 * 735 + BlockFrames);
  EXPECT_FALSE(heard.ended);
  EXPECT_GT(heard.time, 0);

  // The position moves on from there as in any playback.
  ASSERT_TRUE(AdvanceOfflineDevice(20 * BlockFrames));
  EXPECT_EQ(Heard(song).frame, heard.frame + 20 * BlockFrames);

  EXPECT_FALSE(PlaySongFrom(song, 3));
  EXPECT_FALSE(PlaySongFrom(song, -1));
  EXPECT_FALSE(PlaySongFrom(nullptr, 0));
}

TEST_F(Seeking, OrderPositionTheSongNeverReachesStartsAfresh) {
  for (int i = 0; i < 3; ++i) built.AddPattern(16);
  built.SetOrders({0, 1, 2}, 0);
  built.Cell(0, 0, 0) = NoteCell{0, 0, 0, EffectSetSpeedTempo, 2};
  built.Cell(0, 15, 0) = NoteCell{0, 0, 0, EffectPositionJump, 2};  // order position 1 is passed by
  Song* song = built.get();

  ASSERT_TRUE(PlaySongFrom(song, 1));
  const HeardBlock heard = Heard(song);
  EXPECT_EQ(heard.order, 1);
  EXPECT_EQ(heard.speed, 4);  // the song's initial speed: nothing before it played
  EXPECT_EQ(heard.frame, BlockFrames);
  EXPECT_EQ(heard.time, 19);
}

TEST_F(Seeking, StampsTellWhenTheSongHasEnded) {
  // 8 rows of one tick (882 frames): the song comes back to order position 0 at frame 7056, inside
  // block 7 (frames 6188 to 7071).
  BuiltSong shortSong(2, 1, 125);
  FillPlainSong(shortSong, 2, 4);
  Song* song = shortSong.get();
  ASSERT_TRUE(PlaySong(song));
  for (int block = 0; block < 10; ++block) {
    EXPECT_EQ(Heard(song).ended, block >= 7) << "block " << block;
    ASSERT_TRUE(AdvanceOfflineDevice(BlockFrames));
  }
  // A restart forgets the rows played before it.
  ASSERT_TRUE(PlaySongFrom(song, 1));
  EXPECT_FALSE(Heard(song).ended);
  StopSong(song);
}

TEST_F(Seeking, LevelsShowTheChannelsThatSound) {
  TinySong tiny(3, 8);
  const int instrument = tiny.AddInstrument();
  tiny.Cell(0, 1) = NoteCell{49, static_cast<uint8_t>(instrument), 0, 0, 0};  // channel 1 plays, 0 and 2 do not
  Song* song = tiny.Start();
  ASSERT_TRUE(PlaySong(song));
  ASSERT_TRUE(AdvanceOfflineDevice(4 * BlockFrames));  // past the note's ramp
  const HeardBlock heard = Heard(song);
  EXPECT_EQ(heard.levels[0], 0);
  // A full-volume note in the centre: about a quarter of full gain on each side.
  EXPECT_GT(heard.levels[1], 50);
  EXPECT_EQ(heard.levels[2], 0);
  StopSong(song);
}

TEST_F(Seeking, PauseHoldsThePositionAndResumeGoesOn) {
  FillPlainSong(built, 2, 64);
  Song* song = built.get();
  HeardBlock heard;
  EXPECT_FALSE(PauseSong(song, true));  // nothing plays
  EXPECT_FALSE(GetHeardBlock(song, heard));

  SetAudioDeviceFactory(MakeClockDevice);
  ASSERT_TRUE(PlaySong(song));
  // Every wait below is a poll on what the queries answer, bounded by a deadline far beyond what a
  // loaded machine needs; nothing is assumed of how long a sleep takes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const auto before = [&] { return std::chrono::steady_clock::now() < deadline; };
  const int64_t started = Heard(song).frame;
  while (Heard(song).frame == started && before()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GT(Heard(song).frame, started) << "the clock never moved";

  ASSERT_TRUE(PauseSong(song, true));
  // A poll under way may still bring one more block: the position settles within a few polls and
  // then holds, however long the pause lasts.
  int64_t held = Heard(song).frame;
  for (int steady = 0; steady < 10 && before();) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int64_t now = Heard(song).frame;
    steady = now == held ? steady + 1 : 0;
    held = now;
  }
  ASSERT_TRUE(before()) << "the position never settled while paused";

  ASSERT_TRUE(PauseSong(song, false));
  const auto resumedAt = std::chrono::steady_clock::now();
  while (Heard(song).frame == held && before()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const int64_t resumed = Heard(song).frame;
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - resumedAt);
  EXPECT_GT(resumed, held);
  // The clock resumes where it stopped: the position has moved on by the time since the resume, to
  // within the stamps' granularity, not by the length of the pause.
  EXPECT_LE(resumed - held, elapsed.count() * MixRate / 1000000 + 2 * BlockFrames);
}

// A render from a frame is what playback from that frame plays, block for block: the replayer
// walked there, the notes then sounding unheard; from frame 0 it is the render from the start, and
// up to the song's end it stops where the song ends as it plays from its start (though the end rule
// has not seen the rows before the start frame). Frames outside the render cap are refused.
TEST(RenderAt, PlaysWhatPlaybackFromThatFramePlays) {
  const SongPtr song = LoadBytes(ReadCorpusFile("songs/roadblas.xm"));
  ASSERT_TRUE(song);
  constexpr int64_t Frames = 20 * BlockFrames;
  const auto rendered = [&](Player& player, int64_t start, int64_t frames) {
    std::vector<int16_t> pcm;
    const RenderResult result = player.RenderAt(song.get(), start, frames, [&](const int16_t* block, int32_t count) {
      pcm.insert(pcm.end(), block, block + 2 * static_cast<size_t>(count));
      return true;
    });
    EXPECT_EQ(static_cast<int64_t>(pcm.size()), 2 * result.frames);
    return pcm;
  };
  Player renderer;
  for (const int64_t start : {int64_t{0}, int64_t{12345}, int64_t{30 * MixRate + 7}}) {
    SCOPED_TRACE(start);
    Player player;
    player.SetAudioDeviceFactory(MakeOfflineDevice);
    ASSERT_TRUE(player.PlayAt(song.get(), start));
    std::vector<int16_t> played(2 * Frames);
    ASSERT_TRUE(player.AdvanceOfflineDevice(Frames, played.data()));
    player.Stop();
    EXPECT_TRUE(rendered(renderer, start, Frames) == played);
  }
  std::vector<int16_t> whole;
  renderer.Render(song.get(), Frames, [&](const int16_t* block, int32_t count) {
    whole.insert(whole.end(), block, block + 2 * static_cast<size_t>(count));
    return true;
  });
  EXPECT_TRUE(rendered(renderer, 0, Frames) == whole);

  const int64_t length = renderer.SongLengthFrames(song.get());
  const int64_t start = length - 2 * MixRate;
  const RenderResult tail = renderer.RenderAt(song.get(), start, RenderUntilEnd, [](const int16_t*, int32_t) { return true; });
  EXPECT_EQ(tail.end, RenderEnd::SongEnd);
  EXPECT_EQ(tail.frames, length - start);
  EXPECT_EQ(renderer.RenderAt(song.get(), length + 5, RenderUntilEnd, [](const int16_t*, int32_t) { return true; }).frames, 0);
  for (const int64_t outside : {int64_t{-1}, RenderCapFrames + 1}) {
    EXPECT_EQ(renderer.RenderAt(song.get(), outside, 100, [](const int16_t*, int32_t) { return true; }).end,
              RenderEnd::BadStart);
  }
}

}  // namespace
