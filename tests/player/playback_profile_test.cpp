// Choosing a playback profile: each song's default (the load calls of load.h give ft2, the classic
// LoadSong native), a player's setting over it, the profiles' names; and what the tracker's rules
// make of the corpus songs' lengths and row order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pelvoxa/default_player.h"
#include "pelvoxa/pelvoxa.h"
#include "tests/support/song_bytes.h"

namespace {

// The bytes the classic reader below serves: one song at a time, read from the test's thread.
std::vector<uint8_t> served;
int64_t servedAt = 0;

SongHandle OpenServed(const char*) {
  servedAt = 0;
  return served.empty() ? 0 : 1;
}
int32_t CloseServed(SongHandle) { return 0; }
int32_t ReadServed(void* buffer, int32_t size, SongHandle) {
  const int64_t count = std::min<int64_t>(size, static_cast<int64_t>(served.size()) - servedAt);
  std::memcpy(buffer, served.data() + servedAt, static_cast<size_t>(count));
  servedAt += count;
  return static_cast<int32_t>(count);
}
int32_t SeekServed(SongHandle, int32_t offset, int32_t mode) {
  servedAt = (mode == SeekFromCurrent ? servedAt : 0) + offset;
  return 0;
}
int32_t TellServed(SongHandle) { return static_cast<int32_t>(servedAt); }

PlayerSettings WithProfile(PlaybackProfile profile) {
  PlayerSettings settings;
  settings.profile = profile;
  return settings;
}

// name: a path inside the corpus folder.
SongPtr LoadCorpusSong(const std::string& name, std::string* why) {
  SongLoadReport report;
  SongPtr song(LoadSongFromFile(std::string(PELVOXA_CORPUS_DIR) + "/" + name, &report));
  if (why != nullptr) *why = report.error;
  return song;
}

}  // namespace

TEST(PlaybackProfile, LoadCallsDefaultToTheTrackerAndTheClassicLoadToNative) {
  served = ReadCorpusFile("songs/roadblas.xm");
  ASSERT_FALSE(served.empty());
  const SongPtr fromMemory = LoadBytes(served);
  ASSERT_TRUE(fromMemory);
  EXPECT_EQ(fromMemory->defaultProfile, PlaybackProfile::Ft2);

  SetSongReader(OpenServed, CloseServed, ReadServed, SeekServed, TellServed);
  Song* classic = LoadSong("roadblas", nullptr);
  ASSERT_NE(classic, nullptr) << LastLoadError();
  EXPECT_EQ(classic->defaultProfile, PlaybackProfile::Native);
  EXPECT_TRUE(FreeSong(classic));
  SetSongReader(nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST(PlaybackProfile, PlayerSettingOverridesTheSongsDefault) {
  served = ReadCorpusFile("songs/roadblas.xm");
  const SongPtr song = LoadBytes(served);
  ASSERT_TRUE(song);
  Player player;
  EXPECT_EQ(player.ProfileFor(*song), PlaybackProfile::Ft2);
  ASSERT_TRUE(player.SetSettings(WithProfile(PlaybackProfile::Native)));
  EXPECT_EQ(player.ProfileFor(*song), PlaybackProfile::Native);
  // The setting reaches what the player measures: roadblas lasts 129.56 s by the player's own rules
  // and 99.84 s as the tracker plays it.
  EXPECT_EQ(player.SongLengthFrames(song.get()), 5713596);
  ASSERT_TRUE(player.SetSettings(WithProfile(PlaybackProfile::Ft2)));
  EXPECT_EQ(player.SongLengthFrames(song.get()), 4402944);
  EXPECT_EQ(SongLengthFrames(song.get()), 4402944);  // the free function follows the song's default
}

TEST(PlaybackProfile, NamesReadBackAndUnknownNamesAreRefused) {
  for (const auto profile : {PlaybackProfile::Native, PlaybackProfile::Ft2, PlaybackProfile::Pt2, PlaybackProfile::St3}) {
    EXPECT_EQ(ProfileFromName(ProfileName(profile)), profile);
  }
  EXPECT_STREQ(ProfileName(PlaybackProfile::Native), "native");
  EXPECT_STREQ(ProfileName(PlaybackProfile::Ft2), "ft2");
  EXPECT_STREQ(ProfileName(PlaybackProfile::Pt2), "pt2");
  EXPECT_STREQ(ProfileName(PlaybackProfile::St3), "st3");
  EXPECT_FALSE(ProfileFromName("FT2").has_value());
  EXPECT_FALSE(ProfileFromName("").has_value());
}

// A profile whose tracker cannot read a song's format gives way to the song's default, and that one
// (the classic load's native, for a MOD) to the format's own tracker.
TEST(PlaybackProfile, EachFormatPlaysByAProfileThatReadsIt) {
  using P = PlaybackProfile;
  struct Case {
    SongFormat format;
    P songDefault;
    std::optional<P> asked;
    P plays;
  } cases[] = {
      {SongFormat::Xm, P::Ft2, std::nullopt, P::Ft2},  {SongFormat::Xm, P::Native, std::nullopt, P::Native},
      {SongFormat::Xm, P::Ft2, P::Native, P::Native},  {SongFormat::Xm, P::Ft2, P::Pt2, P::Ft2},
      {SongFormat::Xm, P::Native, P::St3, P::Native},  {SongFormat::Mod, P::Pt2, std::nullopt, P::Pt2},
      {SongFormat::Mod, P::Pt2, P::Ft2, P::Ft2},       {SongFormat::Mod, P::Pt2, P::Native, P::Pt2},
      {SongFormat::Mod, P::Native, std::nullopt, P::Pt2}, {SongFormat::Mod, P::Pt2, P::St3, P::Pt2},
      {SongFormat::S3m, P::St3, std::nullopt, P::St3}, {SongFormat::S3m, P::St3, P::Ft2, P::St3},
      {SongFormat::S3m, P::Native, P::Native, P::St3}, {SongFormat::S3m, P::St3, P::Pt2, P::St3},
  };
  for (const Case& c : cases) {
    Song song{};
    song.format = c.format;
    song.defaultProfile = c.songDefault;
    EXPECT_EQ(ProfileForSong(c.asked, song), c.plays)
        << FormatName(c.format) << ", default " << ProfileName(c.songDefault) << ", asked "
        << (c.asked ? ProfileName(*c.asked) : "none");
  }
}

// The corpus songs' lengths as the tracker plays them, at 44100 Hz, to the frame; and those of the
// suite's pattern-loop modules, whose loops meet breaks and jumps: each ends where its rows come
// back with no loop left counting (PatLoop-Break 56 rows, PatLoop-Weird 7), or, for a loop re-armed
// for ever, where its rows come back at the same count (PatLoop-Infinite 6 rows).
TEST(PlaybackProfile, SongLengthsAsTheTrackerPlaysThem) {
  struct Length {
    const char* song;
    int64_t frames;
  };
  const Length lengths[] = {
      {"songs/JUHO_-_Ihana_paiva.xm", 15401525},
      {"songs/dontyou.xm", 4983552},
      {"songs/roadblas.xm", 4402944},
      {"songs/MRHPx-HBTN_LUCiFER.xm", 10172226},
      {"songs/grass_near_the_house.xm", 8213184},
      {"ft2suite/PatLoop-Break.xm", 56 * 6 * 882},
      {"ft2suite/PatLoop-Weird.xm", 7 * 6 * 3445},
      {"ft2suite/PatLoop-Infinite.xm", 6 * 6 * 882},
      {"ft2suite/PatLoop-Nested.xm", 234 * 6 * 882},
  };
  for (const Length& length : lengths) {
    std::string why;
    const SongPtr song = LoadCorpusSong(length.song, &why);
    ASSERT_TRUE(song) << length.song << ": " << why;
    Player player;
    ASSERT_TRUE(player.SetSettings(WithProfile(PlaybackProfile::Ft2)));
    EXPECT_EQ(player.SongLengthFrames(song.get()), length.frames) << length.song;
  }
}

// Two passes of roadblas: the second starts at the restart position and runs at the song's speed;
// its last order position's F00 does not carry a speed of 0 into it.
TEST(PlaybackProfile, RoadblasSecondPassKeepsItsSpeed) {
  const SongPtr song = LoadCorpusSong("songs/roadblas.xm", nullptr);
  ASSERT_TRUE(song);
  Player player;
  ASSERT_TRUE(player.SetSettings(WithProfile(PlaybackProfile::Ft2)));
  EXPECT_EQ(player.SongLengthFrames(song.get(), 2), 8297856);

  struct SpeedWatch final : SongWalker {
    bool BeforeTick(const PlayState&) override { return true; }
    void AfterTick(const PlayState& state) override { lowest = std::min(lowest, state.speed); }
    int32_t lowest = 255;
  } watch;
  player.Walk(song.get(), 8297856, watch);
  EXPECT_EQ(watch.lowest, 3);
}

// roadblas under the tracker's rules: after pattern 14's loop (E60 at row 48, E63 at row 63) the next
// pattern starts at row 48, and the 16 order positions after it play one row each of a countdown of
// pattern breaks, 47 down to 33.
TEST(PlaybackProfile, RoadblasPlaysTheTrackersRowOrder) {
  const SongPtr song = LoadCorpusSong("songs/roadblas.xm", nullptr);
  ASSERT_TRUE(song);
  struct RowStarts final : SongWalker {
    bool BeforeTick(const PlayState& state) override {
      if (state.tick == 0) {
        const int32_t order = state.nextOrderPosition >= 0 ? state.nextOrderPosition : state.orderPosition;
        const int32_t row = state.nextRow >= 0 ? state.nextRow : state.row;
        if (order >= 12 && order <= 28 && (rows.empty() || rows.back().first != order)) rows.emplace_back(order, row);
      }
      return true;
    }
    void AfterTick(const PlayState&) override {}
    std::vector<std::pair<int32_t, int32_t>> rows;
  } starts;
  Player player;
  ASSERT_TRUE(player.SetSettings(WithProfile(PlaybackProfile::Ft2)));
  player.Walk(song.get(), RenderUntilEnd, starts);
  std::vector<std::pair<int32_t, int32_t>> expected = {{12, 48}};
  for (int32_t order = 13; order <= 27; ++order) expected.emplace_back(order, 48 - (order - 12));
  expected.emplace_back(28, 0);
  EXPECT_EQ(starts.rows, expected);
}
