// Playback with the mixing thread: PlaySong's prefill, the refill behind the device position, the
// position queries, stop and restart. Devices: the offline one, moved by the test, and a test
// device whose position jumps where the test puts it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "pelvoxa/default_player.h"
#include "player/output/output.h"
#include "player/replay/replayer.h"
#include "player/replay/sequencer.h"
#include "tests/support/built_song.h"
#include "tests/support/song_bytes.h"

namespace {

// 125 BPM, speed 4, two 64-row patterns: 3528 frames a row.
struct PlainSong {
  BuiltSong built{4, 4, 125};
  PlainSong() { FillPlainSong(built, 2, 64); }
  Song* get() { return built.get(); }
};

// The default player's output side, which these tests look into.
Output& Out() { return DefaultPlayer().state().output; }

// Song time and row after each of the first blocks, from the block path alone.
struct Stamped {
  int64_t time;
  int32_t row;
};
std::vector<Stamped> StampsOf(Song* song, int blocks) {
  std::vector<Stamped> stamps;
  Player player;
  PrepareRingWithoutDevice(player.state(), song);
  for (int b = 0; b < blocks; ++b) {
    FillBlock(player.state());
    stamps.push_back({player.state().replayer.timeMs, player.state().replayer.row});
  }
  StopPlayback(player.state());
  return stamps;
}

class Playback : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallInertSongReader();
    SetAudioDeviceFactory(MakeOfflineDevice);
  }
  void TearDown() override {
    DefaultPlayer().SetBlockStampedHook(nullptr);
    StopSong(song.get());
    DefaultPlayer().state().replayer.tickHandler = nullptr;
    SetAudioDeviceFactory(nullptr);
  }
  PlainSong song;
};

TEST_F(Playback, QueriesAnswerZeroWhenNothingPlays) {
  Song* s = song.get();
  EXPECT_EQ(GetSongOrder(s), 0);
  EXPECT_EQ(GetSongRow(s), 0);
  EXPECT_EQ(GetSongTime(s), 0);
  EXPECT_TRUE(StopSong(s));
  EXPECT_EQ(Out().fillIndex.load(), 0);
  EXPECT_EQ(Out().playIndex.load(), 0);
  EXPECT_FALSE(StopSong(nullptr));
  EXPECT_FALSE(PlaySong(nullptr));

  ASSERT_TRUE(PlaySong(s));
  ASSERT_TRUE(AdvanceOfflineDevice(20 * BlockFrames));
  EXPECT_NE(GetSongTime(s), 0);
  EXPECT_EQ(GetSongTime(nullptr), 0);
  EXPECT_EQ(GetSongRow(nullptr), 0);
  EXPECT_TRUE(StopSong(s));
  EXPECT_EQ(GetSongTime(s), 0);
  EXPECT_EQ(GetSongRow(s), 0);
  EXPECT_EQ(GetSongOrder(s), 0);
}

TEST_F(Playback, PlaySongMixesWholeRingFirst) {
  Song* s = song.get();
  ASSERT_TRUE(PlaySong(s));
  EXPECT_EQ(Out().fillIndex.load(), 0);
  EXPECT_EQ(Out().playIndex.load(), 0);
  EXPECT_EQ(Out().filledFrames.load(), RingFrames);
  for (int b = 0; b < BlockCount; ++b) EXPECT_GT(Out().stamps[b].time.load(), 0) << "block " << b;
  // Read only by the mixing thread from here on; it has nothing to do until the device moves.
  EXPECT_EQ(GetSongTime(s), 19);
  EXPECT_EQ(GetSongRow(s), 0);
}

TEST_F(Playback, QueriesFollowDevicePosition) {
  Song* s = song.get();
  const std::vector<Stamped> expected = StampsOf(s, BlockCount + 114);
  ASSERT_TRUE(PlaySong(s));
  // The device enters block 1: block 0 is mixed again, as the song's 101st block.
  ASSERT_TRUE(AdvanceOfflineDevice(BlockFrames));
  EXPECT_EQ(Out().fillIndex.load(), 1);
  EXPECT_EQ(Out().playIndex.load(), 1);
  EXPECT_EQ(GetSongTime(s), 38);
  EXPECT_EQ(Out().stamps[0].time.load(), expected[BlockCount].time);
  // 400000 bytes = 100000 frames: ring frame 11600, block 13 of the second loop.
  ASSERT_TRUE(AdvanceOfflineDevice(100000 - BlockFrames));
  EXPECT_EQ(Out().fillIndex.load(), 13);
  EXPECT_EQ(Out().playIndex.load(), 13);
  EXPECT_EQ(GetSongTime(s), expected[113].time);
  EXPECT_EQ(GetSongRow(s), expected[113].row);
}

TEST_F(Playback, PlayWhilePlayingStartsOver) {
  PlainSong other;
  ASSERT_TRUE(PlaySong(song.get()));
  ASSERT_TRUE(AdvanceOfflineDevice(150 * BlockFrames));
  EXPECT_GT(GetSongRow(song.get()), 0);
  ASSERT_TRUE(PlaySong(other.get()));
  EXPECT_EQ(DefaultPlayer().PlayingSong(), other.get());
  EXPECT_EQ(GetSongOrder(other.get()), 0);
  EXPECT_EQ(GetSongRow(other.get()), 0);
  EXPECT_EQ(GetSongTime(other.get()), 19);
  StopSong(other.get());
}

// Every refill moves the queries on before the block's stamp is rewritten: at that moment the
// stamp holds a position two seconds ahead of what is heard.
TEST_F(Playback, QueriesNeverSeeStampBeingRewritten) {
  static Song* playing;
  static std::atomic<int> refills;
  static std::atomic<int> aheadAnswers;
  playing = song.get();
  refills = 0;
  aheadAnswers = 0;
  ASSERT_TRUE(PlaySong(playing));
  DefaultPlayer().SetBlockStampedHook([](int32_t block) {
    ++refills;
    if (GetSongTime(playing) >= Out().stamps[block].time.load() - 1000) ++aheadAnswers;
  });
  ASSERT_TRUE(AdvanceOfflineDevice(300 * BlockFrames));
  EXPECT_EQ(refills.load(), 300);
  EXPECT_EQ(aheadAnswers.load(), 0);
}

TEST_F(Playback, StopRightAfterPlayLeavesNothingRunning) {
  Song* s = song.get();
  for (AudioDeviceFactory factory : {MakeOfflineDevice, MakeClockDevice}) {
    SetAudioDeviceFactory(factory);
    for (int i = 0; i < 10; ++i) {
      ASSERT_TRUE(PlaySong(s));
      ASSERT_TRUE(StopSong(s));
      EXPECT_FALSE(Out().thread.joinable());
      EXPECT_EQ(DefaultPlayer().PlayingSong(), nullptr);
    }
    ASSERT_TRUE(PlaySong(s));
    ASSERT_TRUE(PlaySong(s));
  }
}

TEST_F(Playback, FreeingAnotherSongKeepsThisOnePlaying) {
  xm::Song tiny = SongWithSamples({});
  tiny.patterns.resize(1);
  Song* playing = LoadBytes(xm::Write(tiny)).release();
  Song* other = LoadBytes(xm::Write(tiny)).release();
  ASSERT_TRUE(playing != nullptr && other != nullptr);
  ASSERT_TRUE(PlaySong(playing));
  EXPECT_TRUE(FreeSong(other));
  EXPECT_EQ(DefaultPlayer().PlayingSong(), playing);
  ASSERT_TRUE(AdvanceOfflineDevice(5 * BlockFrames));
  EXPECT_EQ(Out().playIndex.load(), 5);
  EXPECT_TRUE(FreeSong(playing));  // stops the default player first
  EXPECT_EQ(DefaultPlayer().PlayingSong(), nullptr);
  EXPECT_FALSE(Out().thread.joinable());
  EXPECT_EQ(GetSongTime(song.get()), 0);
}

TEST_F(Playback, NoDeviceStartsNothing) {
  SetAudioDeviceFactory([](int32_t) -> std::unique_ptr<AudioDevice> { return nullptr; });
  Song* s = song.get();
  EXPECT_FALSE(PlaySong(s));
  EXPECT_EQ(DefaultPlayer().PlayingSong(), nullptr);
  EXPECT_FALSE(Out().thread.joinable());
  EXPECT_EQ(GetSongTime(s), 0);
  EXPECT_TRUE(StopSong(s));
}

TEST_F(Playback, NoReaderStopsAndFails) {
  ASSERT_TRUE(PlaySong(song.get()));
  SetSongReader(nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_FALSE(PlaySong(song.get()));
  EXPECT_EQ(DefaultPlayer().PlayingSong(), nullptr);
  EXPECT_FALSE(Out().thread.joinable());
}

TEST_F(Playback, APlayerRendersOrPlaysOneAtATime) {
  ASSERT_TRUE(PlaySong(song.get()));
  PlainSong other;
  const PcmSink ignore = [](const int16_t*, int32_t) { return true; };
  EXPECT_EQ(DefaultPlayer().Render(other.get(), 1000, ignore).end, RenderEnd::Busy);
  // Another player renders meanwhile.
  EXPECT_EQ(RenderSong(other.get(), 1000, ignore).end, RenderEnd::Limit);
}

// A device whose position the test sets.
std::atomic<int64_t> jumpyPosition{0};
class JumpyDevice final : public AudioDevice {
 public:
  void Start(const RingView&) override {}
  int64_t PlayedFrames() override { return jumpyPosition.load(); }
  void Stop() override {}
};

// A device that, like a sound card's callback, reads the ring until it is stopped: it reads the
// whole ring once more in Stop, which under AddressSanitizer fails if the ring is already freed.
std::atomic<int> stopsWithRing{0};
class ReadingDevice final : public AudioDevice {
 public:
  void Start(const RingView& ring) override { ring_ = ring; }
  int64_t PlayedFrames() override { return 0; }
  void Stop() override {
    int64_t sum = 0;
    for (int32_t i = 0; i < 2 * ring_.frames; ++i) sum += ring_.pcm[i];
    volatile int64_t kept = sum;
    (void)kept;
    ++stopsWithRing;
  }

 private:
  RingView ring_{};
};

TEST_F(Playback, APlayerGoneWhilePlayingStopsItsDeviceBeforeFreeingTheRing) {
  stopsWithRing = 0;
  {
    Player player;
    player.SetAudioDeviceFactory([](int32_t) -> std::unique_ptr<AudioDevice> { return std::make_unique<ReadingDevice>(); });
    ASSERT_TRUE(player.Play(song.get()));
  }  // destroyed while it plays, as the default player is when a process exits mid-song
  EXPECT_EQ(stopsWithRing.load(), 1);
}

bool WaitForRefill(int64_t position) {
  const int64_t target = position - position % BlockFrames + RingFrames;
  for (int i = 0; i < 20000 && Out().filledFrames.load() < target; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return Out().filledFrames.load() == target;
}

TEST_F(Playback, ThreadHeldUpPastRingMixesAtMostOneRing) {
  jumpyPosition = 0;
  SetAudioDeviceFactory([](int32_t) -> std::unique_ptr<AudioDevice> { return std::make_unique<JumpyDevice>(); });
  Song* s = song.get();
  ASSERT_TRUE(PlaySong(s));
  const int64_t position = 3 * int64_t{RingFrames} + 10 * BlockFrames + 5;
  jumpyPosition = position;
  ASSERT_TRUE(WaitForRefill(position));
  EXPECT_EQ(Out().fillIndex.load(), 10);
  EXPECT_EQ(Out().playIndex.load(), 10);
  StopSong(s);  // the replayer's counters are the mixing thread's until it has ended
  EXPECT_EQ(DefaultPlayer().state().replayer.framesMixed, RingFrames + 10 * BlockFrames);
}

TEST_F(Playback, PositionCountsOnPast4GiB) {
  SetAudioDeviceFactory([](int32_t) -> std::unique_ptr<AudioDevice> { return std::make_unique<JumpyDevice>(); });
  Song* s = song.get();
  jumpyPosition = 0;
  ASSERT_TRUE(PlaySong(s));
  // Half a block before byte 2^32, then one block on, across it.
  const int64_t before = (int64_t{1} << 30) - BlockFrames / 2;
  jumpyPosition = before;
  ASSERT_TRUE(WaitForRefill(before));
  const int32_t block = Out().fillIndex.load();
  EXPECT_EQ(block, (before % RingFrames) / BlockFrames);
  jumpyPosition = before + BlockFrames;
  ASSERT_TRUE(WaitForRefill(before + BlockFrames));
  EXPECT_EQ(Out().fillIndex.load(), (block + 1) % BlockCount);
  EXPECT_EQ(Out().playIndex.load(), (block + 1) % BlockCount);
}

TEST_F(Playback, ClockDeviceRunsInRealTime) {
  SetAudioDeviceFactory(MakeClockDevice);
  Song* s = song.get();
  ASSERT_TRUE(PlaySong(s));
  // Bounded by a deadline far beyond the 60 ms it takes on an idle machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Out().playIndex.load() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(Out().playIndex.load(), 3);
  EXPECT_GT(GetSongTime(s), 19);
}

// A tick handler that makes sound without instruments: voice 0 plays a looped wave whose pitch and
// volumes change every tick.
std::vector<int16_t> wave;
Sample waveSample{};
int tickCount = 0;
void SynthTick(Replayer& replayer) {
  SongTick(replayer);
  Voice& v = replayer.voices[0];
  if (replayer.framesMixed == 0) {
    tickCount = 0;
    v.sample = &waveSample;
    v.direction = 1;
  }
  ++tickCount;
  v.step = tickCount % 3;
  v.stepFraction = static_cast<uint32_t>(tickCount) * 0x2345678u;
  v.volumeLeft = tickCount * 37 % 256;
  v.volumeRight = tickCount * 101 % 256;
}

TEST_F(Playback, DevicePlaysWhatRenderGives) {
  wave.assign(257, 0);
  for (int i = 0; i < 256; ++i) wave[i] = static_cast<int16_t>((i * 613) % 20000 - 10000);
  wave[256] = wave[64];
  waveSample.data = wave.data();
  waveSample.length = 256;
  waveSample.loopStart = 64;
  waveSample.loopLength = 192;
  waveSample.loopMode = LoopForward;
  Song* s = song.get();
  const int64_t frames = 5 * MixRate + 123;
  std::vector<int16_t> rendered;
  Player renderer;
  renderer.state().replayer.tickHandler = SynthTick;
  ASSERT_EQ(renderer.Render(s, frames, [&](const int16_t* pcm, int32_t count) {
              rendered.insert(rendered.end(), pcm, pcm + 2 * count);
              return true;
            }).frames,
            frames);
  std::vector<int16_t> played(static_cast<size_t>(2 * frames));
  DefaultPlayer().state().replayer.tickHandler = SynthTick;
  ASSERT_TRUE(PlaySong(s));
  ASSERT_TRUE(AdvanceOfflineDevice(frames, played.data()));
  ASSERT_EQ(played.size(), rendered.size());
  EXPECT_TRUE(played == rendered);
  EXPECT_NE(std::count(played.begin(), played.end(), 0), static_cast<long>(played.size()));
}

}  // namespace
