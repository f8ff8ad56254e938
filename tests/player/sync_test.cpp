// What a player tells its host beside the sound: the song's events, each at the frame it is heard;
// the row clock, frame by frame; every channel's state; the run-time controls and the seeks. Pulled
// playback is read a frame or a few at a time; device playback runs on the offline device, moved
// by the test.
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

#include "pelvoxa/player.h"
#include "player/replay/effects.h"
#include "tests/support/built_song.h"
#include "tests/support/tiny_song.h"

namespace {

constexpr int64_t Row = 6 * 882;  // frames of a row at speed 6 and 125 BPM, 44100 Hz

// Two order positions: pattern 0 (16 rows: a note with its volume and a sync mark at row 0, a
// key-off at row 2, a retriggered note at row 4, a loop of rows 6..7 played twice), then pattern 1
// (4 empty rows); the song ends coming back to order position 0 as its order list runs out.
class EventSong {
 public:
  explicit EventSong(bool jumpBack = false) {
    tiny.AddPattern(4);
    tiny.SetOrders({0, 1});
    const int instrument = tiny.AddInstrument();
    tiny.Cell(0, 0) = NoteCell{49, static_cast<uint8_t>(instrument), 0x30, 0, 0};
    tiny.Cell(0, 1) = NoteCell{0, 0, 0, EffectExtended, 0x85};
    tiny.Cell(2, 0) = NoteCell{KeyOffNote, 0, 0, 0, 0};
    tiny.Cell(4, 2) = NoteCell{61, static_cast<uint8_t>(instrument), 0, EffectExtended, 0x93};
    tiny.Cell(6, 3) = NoteCell{0, 0, 0, EffectExtended, 0x60};
    tiny.Cell(7, 3) = NoteCell{0, 0, 0, EffectExtended, 0x61};
    if (jumpBack) tiny.Cell(3, 0, 1) = NoteCell{0, 0, 0, EffectPositionJump, 0};
    song = tiny.Start();
  }
  TinySong tiny{4, 16};
  Song* song = nullptr;
};

// An event as the tables below spell it.
using Seen = std::tuple<SongEventKind, int64_t, int, int, int, int, int64_t>;  // kind, frame, channel, value,
                                                                                 // order, row, rowIndex
Seen SeenOf(const SongEvent& e) { return {e.kind, e.frame, e.channel, e.value, e.order, e.row, e.rowIndex}; }

std::vector<SongEvent> PollAll(Player& player) {
  std::vector<SongEvent> all;
  SongEvent batch[7];  // a small batch: polls that stop mid-queue go on where they stopped
  for (int32_t n = 0; (n = player.PollEvents(batch, 7)) > 0;) all.insert(all.end(), batch, batch + n);
  return all;
}

// The events of EventSong played from its start to its end.
std::vector<Seen> EventSongEvents(int songEndValue) {
  using K = SongEventKind;
  std::vector<Seen> seen = {
      {K::OrderStart, 0, -1, 0, 0, 0, 0},
      {K::RowStart, 0, -1, 6, 0, 0, 0},
      {K::Sync, 0, 1, 5, 0, 0, 0},
      {K::NoteOn, 0, 0, 0, 0, 0, 0},
      {K::RowStart, Row, -1, 6, 0, 1, 1},
      {K::RowStart, 2 * Row, -1, 6, 0, 2, 2},
      {K::KeyOff, 2 * Row, 0, 0, 0, 2, 2},
      {K::RowStart, 3 * Row, -1, 6, 0, 3, 3},
      {K::RowStart, 4 * Row, -1, 6, 0, 4, 4},
      {K::NoteOn, 4 * Row, 2, 0, 0, 4, 4},
      {K::NoteOn, 4 * Row + 3 * 882, 2, 1, 0, 4, 4},  // E93 retriggers on tick 3
      {K::RowStart, 5 * Row, -1, 6, 0, 5, 5},
      {K::RowStart, 6 * Row, -1, 6, 0, 6, 6},
      {K::RowStart, 7 * Row, -1, 6, 0, 7, 7},
      {K::RowStart, 8 * Row, -1, 6, 0, 6, 8},  // the loop goes back once
      {K::PatternLoop, 8 * Row, 3, 1, 0, 6, 8},
      {K::RowStart, 9 * Row, -1, 6, 0, 7, 9},
  };
  for (int row = 8; row < 16; ++row) seen.push_back({K::RowStart, (row + 2) * Row, -1, 6, 0, row, row + 2});
  seen.push_back({K::OrderStart, 18 * Row, -1, 0, 1, 0, 18});
  for (int row = 0; row < 4; ++row) seen.push_back({K::RowStart, (18 + row) * Row, -1, 6, 1, row, 18 + row});
  seen.push_back({K::SongEnd, 22 * Row, -1, songEndValue, 0, 0, 22});
  return seen;
}

TEST(SongEvents, PulledPlaybackReportsEachEventAtItsFrame) {
  for (const bool jumpBack : {false, true}) {
    SCOPED_TRACE(jumpBack ? "jumping back" : "order list running out");
    EventSong events(jumpBack);
    Player player;
    ASSERT_TRUE(player.BeginReading(events.song, 0, ReadEnd::Stop));
    std::vector<int16_t> buffer(2 * 1000);
    std::vector<SongEvent> polled;
    int64_t read = 0;
    for (int32_t got = 1000; got == 1000;) {
      got = player.Read(buffer.data(), 1000);
      read += got;
      for (const SongEvent& e : PollAll(player)) {
        // Handed on once read: its frame lies before the frames read (the end at the very end).
        EXPECT_TRUE(e.outputFrame < read || (e.kind == SongEventKind::SongEnd && e.outputFrame == read));
        polled.push_back(e);
      }
    }
    EXPECT_EQ(read, 22 * Row);
    std::vector<Seen> seen;
    for (const SongEvent& e : polled) seen.push_back(SeenOf(e));
    EXPECT_EQ(seen, EventSongEvents(jumpBack ? 1 : 0));
    // A note's own values, and the output frame beside the song frame.
    ASSERT_EQ(polled[3].kind, SongEventKind::NoteOn);
    EXPECT_EQ(polled[3].note, 49);
    EXPECT_EQ(polled[3].instrument, 1);
    EXPECT_EQ(polled[3].volume, 32);
    EXPECT_EQ(polled[3].pattern, 0);
    for (const SongEvent& e : polled) EXPECT_EQ(e.outputFrame, e.frame);
    EXPECT_EQ(player.DroppedEvents(), 0);
  }
}

TEST(SongEvents, DevicePlaybackHandsOnWhatTheDeviceHasPlayed) {
  EventSong events;
  Player player;
  player.SetAudioDeviceFactory(MakeOfflineDevice);
  int called = 0;
  player.SetEventCallback([](const SongEvent&, void* count) { ++*static_cast<int*>(count); }, &called);
  ASSERT_TRUE(player.Play(events.song));
  // The whole ring is mixed already, two seconds ahead: nothing is heard yet.
  EXPECT_EQ(PollAll(player).size(), 0u);
  const std::vector<Seen> expected = EventSongEvents(0);
  size_t next = 0;
  for (int64_t at : {int64_t{1}, 2 * Row + 1, 4 * Row + 3 * 882, 4 * Row + 3 * 882 + 1, 20 * Row}) {
    ASSERT_TRUE(player.AdvanceOfflineDevice(at - player.OfflineDevicePosition()));
    for (const SongEvent& e : PollAll(player)) {
      EXPECT_LT(e.outputFrame, at);
      ASSERT_LT(next, expected.size());
      EXPECT_EQ(SeenOf(e), expected[next]) << "event " << next;
      ++next;
    }
    // Every event before the position is out.
    while (next < expected.size() && std::get<1>(expected[next]) < at) ADD_FAILURE() << "missing event " << next++;
  }
  player.Stop();
  EXPECT_EQ(called, static_cast<int>(next));  // the callback ran on the mixing thread as they were heard
}

TEST(SongEvents, KindsChosenAreTheOnlyOnesQueued) {
  EventSong events;
  Player player;
  player.SetEventKinds(EventKindBit(SongEventKind::Sync) | EventKindBit(SongEventKind::KeyOff));
  ASSERT_TRUE(player.BeginReading(events.song, 0, ReadEnd::Stop));
  std::vector<int16_t> buffer(2 * 4096);
  while (player.Read(buffer.data(), 4096) == 4096) {
  }
  const std::vector<SongEvent> polled = PollAll(player);
  ASSERT_EQ(polled.size(), 2u);
  EXPECT_EQ(polled[0].kind, SongEventKind::Sync);
  EXPECT_EQ(polled[1].kind, SongEventKind::KeyOff);
}

// 32 channels with a note on every row, each row of one tick: far more events than the queue holds.
TEST(SongEvents, AFullQueueDropsTheOldestAndCountsThem) {
  TinySong tiny(32, 200);
  const int instrument = tiny.AddInstrument();
  for (int row = 0; row < 200; ++row) {
    for (int c = 0; c < 32; ++c) tiny.Cell(row, c) = NoteCell{static_cast<uint8_t>(40 + c), static_cast<uint8_t>(instrument), 0, 0, 0};
  }
  tiny.Cell(0, 0).effect = EffectSetSpeedTempo;
  tiny.Cell(0, 0).param = 1;
  Song* song = tiny.Start();
  Player player;
  int64_t called = 0;
  SongEvent last;
  struct Seen {
    int64_t* called;
    SongEvent* last;
  } seen{&called, &last};
  player.SetEventCallback(
      [](const SongEvent& e, void* user) {
        auto* s = static_cast<Seen*>(user);
        ++*s->called;
        *s->last = e;
      },
      &seen);
  ASSERT_TRUE(player.BeginReading(song, 0, ReadEnd::Stop));
  std::vector<int16_t> buffer(2 * 100000);
  while (player.Read(buffer.data(), 100000) == 100000) {
  }
  // Each row: its start and 32 notes, the first also an order start, the end as well.
  EXPECT_EQ(called, 200 * 33 + 2);
  ASSERT_GT(called, EventQueueCapacity);
  const std::vector<SongEvent> polled = PollAll(player);
  EXPECT_EQ(static_cast<int64_t>(polled.size()), EventQueueCapacity);
  EXPECT_EQ(player.DroppedEvents(), called - EventQueueCapacity);
  EXPECT_EQ(SeenOf(polled.back()), SeenOf(last));  // the newest are kept
  for (size_t i = 1; i < polled.size(); ++i) EXPECT_LE(polled[i - 1].outputFrame, polled[i].outputFrame);
}

// ---- The row clock ----

TEST(RowClock, PulledPlaybackMovesFrameByFrameAndCountsRowsThroughLoops) {
  EventSong events;
  Player player;
  ASSERT_TRUE(player.BeginReading(events.song));
  int16_t frame[2];
  RowClock clock;
  double rows = -1.0;
  for (int64_t n = 0; n < 11 * Row; ++n) {
    ASSERT_TRUE(player.CopyRowClock(clock));
    ASSERT_EQ(clock.frame, n);
    ASSERT_EQ(clock.outputFrame, n);
    // Rows 0..7, then 6 and 7 again (rows 8 and 9 played), then 8.
    const int64_t played = n / Row;
    ASSERT_EQ(clock.row, played < 8 ? played : played - 2) << n;
    ASSERT_NEAR(clock.rowFraction, static_cast<double>(n % Row) / Row, 1e-12) << n;
    ASSERT_EQ(clock.tick, n % Row / 882);
    ASSERT_GT(clock.rows, rows);
    rows = clock.rows;
    ASSERT_NEAR(clock.rows, static_cast<double>(n) / Row, 1e-9);
    ASSERT_DOUBLE_EQ(clock.seconds, static_cast<double>(n) / 44100);
    ASSERT_EQ(player.Read(frame, 1), 1);
  }
  EXPECT_EQ(clock.speed, 6);
  EXPECT_EQ(clock.bpm, 125);
  EXPECT_TRUE(clock.playing);
  EXPECT_FALSE(clock.ended);
}

TEST(RowClock, ARowsFractionSpansItsPatternDelay) {
  BuiltSong built(1, 4, 125);
  built.AddPattern(8);
  built.SetOrders({0}, 0);
  built.Cell(0, 1, 0) = NoteCell{0, 0, 0, EffectExtended, 0xE1};  // row 1 lasts two rows' ticks
  Player player;
  ASSERT_TRUE(player.BeginReading(built.get()));
  std::vector<int16_t> buffer(2 * 882 * 8);
  ASSERT_EQ(player.Read(buffer.data(), 882 * 8), 882 * 8);  // row 0 (4 ticks) and half of row 1 (8)
  RowClock clock;
  ASSERT_TRUE(player.CopyRowClock(clock));
  EXPECT_EQ(clock.row, 1);
  EXPECT_EQ(clock.tick, 4);
  EXPECT_DOUBLE_EQ(clock.rowFraction, 0.5);
  EXPECT_DOUBLE_EQ(clock.rows, 1.5);
}

TEST(RowClock, DevicePlaybackFollowsThePlayPositionWithinTheBlock) {
  EventSong events;
  Player player;
  player.SetAudioDeviceFactory(MakeOfflineDevice);
  ASSERT_TRUE(player.Play(events.song));
  RowClock clock;
  for (int64_t at = 0; at < 3 * Row; at += 97) {
    ASSERT_TRUE(player.AdvanceOfflineDevice(at - player.OfflineDevicePosition()));
    ASSERT_TRUE(player.CopyRowClock(clock));
    EXPECT_EQ(clock.outputFrame, at);
    EXPECT_EQ(clock.frame, at);
    EXPECT_EQ(clock.row, at / Row);
    EXPECT_NEAR(clock.rowFraction, static_cast<double>(at % Row) / Row, 1e-12);
  }
  EXPECT_GT(player.LatencyFrames(), 0);  // the ring's lead
  ASSERT_TRUE(player.Pause(true));
  ASSERT_TRUE(player.CopyRowClock(clock));
  EXPECT_FALSE(clock.playing);
  EXPECT_FALSE(player.IsPlaying());
  player.Stop();
  EXPECT_FALSE(player.CopyRowClock(clock));
}

// ---- Channel states ----

TEST(ChannelStates, EachChannelsNoteSampleFrequencyAndLevel) {
  TinySong tiny(3, 16);
  const int instrument = tiny.AddInstrument();
  tiny.Cell(0, 0) = NoteCell{49, static_cast<uint8_t>(instrument), 0, 0, 0};  // C-4: 8363 Hz
  tiny.Cell(0, 1) = NoteCell{49, static_cast<uint8_t>(instrument), 0, EffectSetPanning, 0xFF};
  Song* song = tiny.Start();
  Player player;
  ASSERT_TRUE(player.BeginReading(song));
  player.SetMutedChannels(0b010);
  // Past the notes' ramps; channel 0 alone is heard, and its peak in the last block read is the
  // level's measure.
  std::vector<int16_t> pcm(2 * 4 * 884);
  ASSERT_EQ(player.Read(pcm.data(), 4 * 884), 4 * 884);
  int peakLeft = 0;
  int peakRight = 0;
  for (size_t k = 3 * 884; k < 4 * 884; ++k) {
    peakLeft = std::max(peakLeft, std::abs(static_cast<int>(pcm[2 * k])));
    peakRight = std::max(peakRight, std::abs(static_cast<int>(pcm[2 * k + 1])));
  }
  ChannelStates states;
  ASSERT_TRUE(player.CopyChannelStates(states));
  ASSERT_EQ(states.channels, 3);
  EXPECT_EQ(states.frame, 5 * 884);  // the block the next frame lies in
  const ChannelState& heard = states.channel[0];
  EXPECT_EQ(heard.note, 49);
  EXPECT_EQ(heard.instrument, 1);
  EXPECT_EQ(heard.sample, 0);
  EXPECT_EQ(heard.volume, 64);
  EXPECT_EQ(heard.panning, 128);
  EXPECT_NEAR(heard.frequency, 8363.0f, 1.0f);
  EXPECT_FALSE(heard.muted);
  EXPECT_NEAR(heard.levelLeft, peakLeft / 32768.0, 0.01);
  EXPECT_NEAR(heard.levelRight, peakRight / 32768.0, 0.01);
  EXPECT_GT(heard.levelLeft, 0.05f);
  const ChannelState& muted = states.channel[1];
  EXPECT_TRUE(muted.muted);
  EXPECT_EQ(muted.note, 49);
  EXPECT_EQ(muted.panning, 255);
  EXPECT_EQ(muted.levelLeft, 0.0f);
  EXPECT_EQ(muted.levelRight, 0.0f);
  const ChannelState& silent = states.channel[2];
  EXPECT_EQ(silent.note, 0);
  EXPECT_EQ(silent.instrument, 0);
  EXPECT_EQ(silent.sample, -1);
  EXPECT_EQ(silent.frequency, 0.0f);
  EXPECT_EQ(silent.levelLeft, 0.0f);
}

// ---- Run-time controls ----

std::vector<int64_t> RowStartFrames(Player& player, int64_t frames) {
  std::vector<int16_t> buffer(2 * 1024);
  for (int64_t read = 0; read < frames; read += 1024) player.Read(buffer.data(), 1024);
  std::vector<int64_t> starts;
  for (const SongEvent& e : PollAll(player)) {
    if (e.kind == SongEventKind::RowStart) starts.push_back(e.outputFrame);
  }
  return starts;
}

TEST(Controls, TempoFactorAndBpmSetTheTicksFromTheNextTick) {
  EventSong events;
  Player player;
  player.SetEventKinds(EventKindBit(SongEventKind::RowStart));
  ASSERT_TRUE(player.SetTempoFactor(2.0));
  ASSERT_TRUE(player.BeginReading(events.song));
  EXPECT_EQ(RowStartFrames(player, 4 * Row / 2 + 10), (std::vector<int64_t>{0, Row / 2, Row, 3 * Row / 2, 2 * Row}));
  // The factor stays with the player; the render ignores it.
  std::vector<int16_t> fresh;
  std::vector<int16_t> rendered;
  Player other;
  other.Render(events.song, 5000, [&](const int16_t* pcm, int32_t n) { fresh.insert(fresh.end(), pcm, pcm + 2 * n); return true; });
  player.EndReading();
  player.Render(events.song, 5000, [&](const int16_t* pcm, int32_t n) { rendered.insert(rendered.end(), pcm, pcm + 2 * n); return true; });
  EXPECT_EQ(rendered, fresh);

  ASSERT_TRUE(player.SetTempoFactor(1.0));
  ASSERT_TRUE(player.BeginReading(events.song));
  std::vector<int16_t> buffer(2 * 100);
  ASSERT_EQ(player.Read(buffer.data(), 100), 100);
  // 250 BPM halves the ticks from the tick after the next block boundary (884): tick 1 still runs
  // 882 frames, and row 0's other four 441.
  ASSERT_TRUE(player.SetBpm(250));
  std::vector<int64_t> starts = RowStartFrames(player, 3 * Row);
  ASSERT_GE(starts.size(), 3u);
  EXPECT_EQ(starts[1], 2 * 882 + 4 * 441);
  EXPECT_EQ(starts[2] - starts[1], 6 * 441);
  ASSERT_TRUE(player.SetSpeed(3));
  const int64_t before = starts.back();
  starts = RowStartFrames(player, 3 * Row);
  ASSERT_GE(starts.size(), 3u);
  EXPECT_EQ(starts[2] - starts[1], 3 * 441);
  EXPECT_GT(starts[0], before);

  EXPECT_FALSE(player.SetBpm(0));
  EXPECT_FALSE(player.SetBpm(256));
  EXPECT_FALSE(player.SetSpeed(0));
  EXPECT_FALSE(player.SetSpeed(32));
  EXPECT_FALSE(player.SetTempoFactor(0.0));
  EXPECT_FALSE(player.SetTempoFactor(std::nan("")));
  EXPECT_FALSE(player.SetPitchFactor(5.0));
  player.EndReading();
  EXPECT_FALSE(player.SetBpm(125));  // nothing plays
}

TEST(Controls, PitchFactorRaisesTheNotesHeard) {
  TinySong tiny(1, 16);
  tiny.Cell(0, 0) = NoteCell{49, static_cast<uint8_t>(tiny.AddInstrument()), 0, 0, 0};
  Song* song = tiny.Start();
  Player player;
  ASSERT_TRUE(player.BeginReading(song));
  std::vector<int16_t> buffer(2 * 2000);
  ASSERT_EQ(player.Read(buffer.data(), 2000), 2000);
  ASSERT_TRUE(player.SetPitchFactor(2.0));
  ASSERT_EQ(player.Read(buffer.data(), 2000), 2000);  // past the next block boundary
  ChannelStates states;
  ASSERT_TRUE(player.CopyChannelStates(states));
  EXPECT_NEAR(states.channel[0].frequency, 2 * 8363.0f, 2.0f);
  ASSERT_TRUE(player.SetPitchFactor(1.0));
  ASSERT_EQ(player.Read(buffer.data(), 2000), 2000);
  ASSERT_TRUE(player.CopyChannelStates(states));
  EXPECT_NEAR(states.channel[0].frequency, 8363.0f, 1.0f);
}

// ---- Seeks ----

TEST(Seeks, PulledPlaybackGoesToTheFrameRenderReachesThere) {
  EventSong events;
  Player player;
  ASSERT_TRUE(player.BeginReading(events.song));
  std::vector<int16_t> buffer(2 * 3000);
  ASSERT_EQ(player.Read(buffer.data(), 1234), 1234);
  ASSERT_TRUE(player.SeekToOrder(1));
  ASSERT_EQ(player.Read(buffer.data(), 10), 10);
  RowClock clock;
  ASSERT_TRUE(player.CopyRowClock(clock));
  EXPECT_EQ(clock.frame, 18 * Row + 10);
  EXPECT_EQ(clock.order, 1);
  EXPECT_EQ(clock.row, 0);
  EXPECT_EQ(clock.outputFrame, 1244);
  EXPECT_DOUBLE_EQ(clock.rows, 18 + 10.0 / Row);

  // A seek goes to the same frame and state whenever it is asked: heard from there, the same values.
  ASSERT_TRUE(player.SeekToFrame(7 * Row + 300));
  std::vector<int16_t> afterLateSeek(2 * 3000);
  ASSERT_EQ(player.Read(afterLateSeek.data(), 3000), 3000);
  Player early;
  ASSERT_TRUE(early.BeginReading(events.song));
  ASSERT_TRUE(early.SeekToFrame(7 * Row + 300));
  std::vector<int16_t> afterEarlySeek(2 * 3000);
  ASSERT_EQ(early.Read(afterEarlySeek.data(), 3000), 3000);
  EXPECT_EQ(afterLateSeek, afterEarlySeek);

  ASSERT_TRUE(player.SeekToRow(10.25));  // row 8 of order position 0, after the loop
  ASSERT_EQ(player.Read(buffer.data(), 1), 1);
  ASSERT_TRUE(player.CopyRowClock(clock));
  EXPECT_EQ(clock.row, 8);
  EXPECT_NEAR(clock.rows, 10.25 + 1.0 / Row, 1.0 / Row);
  EXPECT_EQ(clock.frame, 10 * Row + Row / 4 + 1);

  EXPECT_FALSE(player.SeekToRow(-1.0));
  EXPECT_FALSE(player.SeekToRow(std::nan("")));
  EXPECT_FALSE(player.SeekToOrder(2));
  EXPECT_FALSE(player.SeekToOrder(0, 16));  // no such row: the song never reaches it
  EXPECT_FALSE(player.SeekToFrame(-1));
  EXPECT_FALSE(player.SeekToFrame(RenderCapFrames + 1));
}

TEST(Seeks, APausedPlayerSeeksAndShowsTheTargetWithoutSound) {
  EventSong events;
  Player player;
  ASSERT_TRUE(player.BeginReading(events.song));
  std::vector<int16_t> buffer(2 * 2000, 1);
  ASSERT_EQ(player.Read(buffer.data(), 500), 500);
  ASSERT_TRUE(player.Pause(true));
  (void)PollAll(player);
  ASSERT_TRUE(player.SeekToRow(3.5));
  EXPECT_EQ(player.Read(buffer.data(), 500), 0);  // the host's callback runs on while paused
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + 2 * 500, [](int16_t v) { return v == 0; }));
  RowClock clock;
  ASSERT_TRUE(player.CopyRowClock(clock));
  EXPECT_DOUBLE_EQ(clock.rows, 3.5);
  EXPECT_EQ(clock.outputFrame, 500);
  EXPECT_FALSE(clock.playing);
  ASSERT_TRUE(player.Pause(false));
  ASSERT_EQ(player.Read(buffer.data(), 500), 500);
  // Events of the frames mixed before the seek but never read are never handed on, nor is the
  // release of channel 0's note, which happened before the target; the rows played from the
  // target on are.
  EXPECT_EQ(PollAll(player).size(), 0u);
  ASSERT_EQ(player.Read(buffer.data(), 500), 500);
  ASSERT_EQ(player.Read(buffer.data(), 500), 500);
  ASSERT_EQ(player.Read(buffer.data(), 2000), 2000);
  const std::vector<SongEvent> later = PollAll(player);
  ASSERT_FALSE(later.empty());
  EXPECT_EQ(later[0].kind, SongEventKind::RowStart);
  EXPECT_EQ(later[0].row, 4);
  EXPECT_EQ(later[0].outputFrame, 500 + Row / 2);
}

TEST(Seeks, DevicePlaybackRestartsAtTheTargetAndStaysPaused) {
  EventSong events;
  Player player;
  player.SetAudioDeviceFactory(MakeOfflineDevice);
  ASSERT_TRUE(player.Play(events.song));
  ASSERT_TRUE(player.AdvanceOfflineDevice(3000));
  ASSERT_TRUE(player.Pause(true));
  ASSERT_TRUE(player.SeekToOrder(1, 2));
  EXPECT_FALSE(player.IsPlaying());
  ASSERT_TRUE(player.AdvanceOfflineDevice(100));
  RowClock clock;
  ASSERT_TRUE(player.CopyRowClock(clock));
  EXPECT_EQ(clock.order, 1);
  EXPECT_EQ(clock.row, 2);
  EXPECT_EQ(clock.frame, 20 * Row + 100);
  EXPECT_DOUBLE_EQ(clock.rows, 20 + 100.0 / Row);
  const std::vector<SongEvent> polled = PollAll(player);
  ASSERT_FALSE(polled.empty());  // the row the seek starts at, heard from the restart
  EXPECT_EQ(polled[0].kind, SongEventKind::OrderStart);
  EXPECT_EQ(polled[0].outputFrame, 0);
  player.Stop();
}

}  // namespace
