// The host's side across threads: the thread that mixes pushes events and writes stamps while the
// host polls and queries from its own. A poller that stalls never holds the mixer up (a full queue
// drops its oldest events and counts them), and what the host copies is always whole. Run under
// ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "pelvoxa/player.h"
#include "player/replay/effects.h"
#include "tests/support/tiny_song.h"

namespace {

constexpr int Rows = 64;

// 32 channels with a note on every row, rows of one tick (882 frames): 33 events a row and round
// the song's loop for ever.
class CrowdedSong {
 public:
  CrowdedSong() {
    const int instrument = tiny.AddInstrument();
    for (int row = 0; row < Rows; ++row) {
      for (int c = 0; c < 32; ++c) {
        tiny.Cell(row, c) = NoteCell{static_cast<uint8_t>(40 + c), static_cast<uint8_t>(instrument), 0, 0, 0};
      }
    }
    tiny.Cell(0, 0).effect = EffectSetSpeedTempo;
    tiny.Cell(0, 0).param = 1;
    song = tiny.Start();
  }
  TinySong tiny{32, Rows};
  Song* song = nullptr;
};

// Whether an event of CrowdedSong is whole: its fields agree with each other as the song has them.
bool Whole(const SongEvent& e) {
  if (e.frame != e.outputFrame || e.rowIndex != e.frame / 882 || e.row != e.rowIndex % Rows) return false;
  switch (e.kind) {
    case SongEventKind::RowStart: return e.channel == -1 && e.value == 1 && e.frame % 882 == 0;
    case SongEventKind::NoteOn: return e.channel >= 0 && e.note == 40 + e.channel && e.instrument == 1;
    case SongEventKind::OrderStart:
    case SongEventKind::SongEnd: return e.row == 0;
    default: return false;
  }
}

TEST(SyncThreads, AStalledPollerNeverHoldsUpTheReadingThread) {
  CrowdedSong crowded;
  Player player;
  std::atomic<int64_t> pushed{0};  // counted by the callback, on the reading thread
  player.SetEventCallback([](const SongEvent&, void* count) { static_cast<std::atomic<int64_t>*>(count)->fetch_add(1); },
                          &pushed);
  ASSERT_TRUE(player.BeginReading(crowded.song));
  std::atomic<bool> done{false};
  std::thread reader([&] {
    std::vector<float> buffer(2 * 2048);
    for (int i = 0; i < 120; ++i) EXPECT_EQ(player.Read(buffer.data(), 2048), 2048);
    done.store(true);
  });
  // The poller stalls for long stretches (the reader laps the queue meanwhile), then takes a few at
  // a time; nothing it does can make the reader wait.
  int64_t polled = 0;
  int64_t lastFrame = -1;
  SongEvent batch[16];
  // The first stall lasts until the reader has lapped the queue twice, however slowly it runs (a
  // sanitizer's build on a busy machine): the reader finishing at all shows that it never waited.
  while (!done.load() && pushed.load() < 2 * EventQueueCapacity) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  while (!done.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int burst = 0; burst < 4; ++burst) {
      const int32_t n = player.PollEvents(batch, 16);
      for (int32_t i = 0; i < n; ++i) {
        EXPECT_TRUE(Whole(batch[i])) << "torn event at " << batch[i].frame;
        EXPECT_GE(batch[i].outputFrame, lastFrame);
        lastFrame = batch[i].outputFrame;
      }
      polled += n;
    }
  }
  reader.join();
  for (int32_t n = 0; (n = player.PollEvents(batch, 16)) > 0;) {
    for (int32_t i = 0; i < n; ++i) EXPECT_TRUE(Whole(batch[i]));
    polled += n;
  }
  // 120 x 2048 frames: every row start and its 32 notes, pushed and either polled or counted lost.
  EXPECT_GT(pushed.load(), 2 * EventQueueCapacity);
  EXPECT_GT(player.DroppedEvents(), 0);
  EXPECT_EQ(polled + player.DroppedEvents(), pushed.load());
  player.EndReading();
}

TEST(SyncThreads, HostQueriesAndControlsWhileTheReadingThreadRuns) {
  CrowdedSong crowded;
  Player player;
  ASSERT_TRUE(player.BeginReading(crowded.song));
  std::atomic<bool> done{false};
  std::thread reader([&] {
    std::vector<int16_t> buffer(2 * 512);
    for (int i = 0; i < 400; ++i) player.Read(buffer.data(), 512);
    done.store(true);
  });
  RowClock clock;
  ChannelStates states;
  SongEvent batch[64];
  int copies = 0;
  for (int i = 0; !done.load(); ++i) {
    if (player.CopyRowClock(clock)) {
      ++copies;
      EXPECT_GE(clock.rowFraction, 0.0);
      EXPECT_LT(clock.rowFraction, 1.0);
    }
    if (player.CopyChannelStates(states)) {
      EXPECT_EQ(states.channels, 32);
    }
    player.PollEvents(batch, 64);
    if (i % 50 == 10) {
      EXPECT_TRUE(player.SetTempoFactor(i % 100 == 10 ? 1.5 : 1.0));
    }
    if (i % 70 == 30) {
      EXPECT_TRUE(player.SeekToRow(static_cast<double>(i % Rows) + 0.5));
    }
    if (i % 90 == 45) {
      EXPECT_TRUE(player.SetPitchFactor(i % 180 == 45 ? 0.5 : 1.0));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  reader.join();
  EXPECT_GT(copies, 0);
  player.EndReading();
}

TEST(SyncThreads, HostQueriesWhileTheMixingThreadPlays) {
  CrowdedSong crowded;
  Player player;
  PlayerSettings settings;
  settings.bufferMilliseconds = MinBufferMilliseconds;
  ASSERT_TRUE(player.SetSettings(settings));
  ASSERT_TRUE(player.Play(crowded.song));  // on the silent clock device, in real time
  RowClock clock;
  ChannelStates states;
  SongEvent batch[64];
  double rows = 0.0;
  int64_t lastFrame = -1;
  int64_t polled = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
  while (std::chrono::steady_clock::now() < end) {
    ASSERT_TRUE(player.CopyRowClock(clock));
    EXPECT_GE(clock.rows, rows);  // the clock never goes back
    rows = clock.rows;
    ASSERT_TRUE(player.CopyChannelStates(states));
    const int32_t n = player.PollEvents(batch, 64);
    for (int32_t i = 0; i < n; ++i) {
      EXPECT_TRUE(Whole(batch[i]));
      EXPECT_GE(batch[i].outputFrame, lastFrame);
      EXPECT_LE(batch[i].outputFrame, clock.outputFrame + 44100);  // heard, give or take a poll
      lastFrame = batch[i].outputFrame;
    }
    polled += n;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_GT(rows, 1.0);
  EXPECT_GT(polled, 0);
  player.Stop();
}

}  // namespace
