// Several players in one process: renders on parallel threads, of different songs and of the same
// song, equal the renders made alone; loads on parallel threads give equal songs; two players play
// at once on offline devices, each hearing its own song; a song one of them plays is not freed under
// it. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "pelvoxa/pelvoxa.h"
#include "tests/support/render_pcm.h"
#include "tests/support/song_bytes.h"

namespace {

constexpr int64_t Frames = 4 * MixRate;
const char* const Songs[] = {"songs/dontyou.xm", "songs/roadblas.xm", "songs/JUHO_-_Ihana_paiva.xm"};

TEST(Players, RenderInParallelAsTheyDoAlone) {
  std::vector<SongPtr> songs;
  std::vector<std::vector<int16_t>> alone;
  for (const char* name : Songs) {
    songs.push_back(LoadBytes(ReadCorpusFile(name)));
    ASSERT_TRUE(songs.back()) << name;
    alone.push_back(RenderPcm(songs.back().get(), Frames));
  }
  // Each song twice: different songs at once, and the same song on two players at once.
  std::vector<std::vector<int16_t>> together(2 * songs.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < together.size(); ++i) {
    threads.emplace_back([&, i] { together[i] = RenderPcm(songs[i % songs.size()].get(), Frames); });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t i = 0; i < together.size(); ++i) EXPECT_TRUE(together[i] == alone[i % songs.size()]) << Songs[i % 3];
}

TEST(Players, LoadOnParallelThreads) {
  std::vector<std::vector<uint8_t>> bytes;
  for (const char* name : Songs) bytes.push_back(ReadCorpusFile(name));
  std::vector<std::vector<int16_t>> first(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) first[i] = RenderPcm(LoadBytes(bytes[i]).get(), MixRate / 2);
  std::vector<int> mismatches(6, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        const size_t i = (t + round) % bytes.size();
        SongLoadReport report;
        const SongPtr song(LoadSongFromMemory(bytes[i], &report));
        if (!song || !report.error.empty() || RenderPcm(song.get(), MixRate / 2) != first[i]) ++mismatches[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t t = 0; t < mismatches.size(); ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

TEST(Players, TwoPlayAtOnceEachItsOwnSong) {
  const SongPtr a = LoadBytes(ReadCorpusFile(Songs[0]));
  const SongPtr b = LoadBytes(ReadCorpusFile(Songs[1]));
  ASSERT_TRUE(a && b);
  constexpr int64_t Heard = 3 * MixRate;
  Player first, second;
  first.SetAudioDeviceFactory(MakeOfflineDevice);
  second.SetAudioDeviceFactory(MakeOfflineDevice);
  ASSERT_TRUE(first.Play(a.get()));
  ASSERT_TRUE(second.Play(b.get()));
  std::vector<int16_t> playedA(2 * Heard), playedB(2 * Heard);
  // Each offline device moved by a thread of its own, as two programs' players would be.
  std::thread moveA([&] { EXPECT_TRUE(first.AdvanceOfflineDevice(Heard, playedA.data())); });
  std::thread moveB([&] { EXPECT_TRUE(second.AdvanceOfflineDevice(Heard, playedB.data())); });
  moveA.join();
  moveB.join();
  EXPECT_TRUE(playedA == RenderPcm(a.get(), Heard));
  EXPECT_TRUE(playedB == RenderPcm(b.get(), Heard));
  HeardBlock heardA, heardB;
  ASSERT_TRUE(first.Heard(heardA) && second.Heard(heardB));
  EXPECT_EQ(heardA.frame, heardB.frame);
  first.Stop();
  second.Stop();
}

// A song that a player other than the default one plays, renders or walks is not freed under it:
// FreeSong refuses it, and the player plays on; once no player uses it, it is freed. (Freed, the
// mixing thread read a freed song.)
TEST(Players, FreeSongRefusesASongAPlayerUses) {
  Song* song = LoadBytes(ReadCorpusFile(Songs[1])).release();
  ASSERT_NE(song, nullptr);
  Player player;
  player.SetAudioDeviceFactory(MakeOfflineDevice);
  ASSERT_TRUE(player.Play(song));
  EXPECT_FALSE(FreeSong(song));
  std::thread move([&] { EXPECT_TRUE(player.AdvanceOfflineDevice(MixRate)); });
  move.join();
  EXPECT_EQ(player.PlayingSong(), song);
  player.Stop();
  // During a render, from the sink.
  Player other;
  bool freed = true;
  other.Render(song, 1000, [&](const int16_t*, int32_t) {
    freed = FreeSong(song);
    return true;
  });
  EXPECT_FALSE(freed);
  // The player plays another song: this one is no longer in use.
  ASSERT_TRUE(player.Play(song));
  const SongPtr next = LoadBytes(ReadCorpusFile(Songs[0]));
  ASSERT_TRUE(player.Play(next.get()));
  EXPECT_TRUE(FreeSong(song));
  player.Stop();
}

}  // namespace
