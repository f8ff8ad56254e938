// Pulled playback: Read mixes on the caller's thread and gives Render's values bit for bit whatever
// the counts asked, at every interpolation, rate and output shape, in 16 bits and in floats; where
// the song ends, pausing, and calls without a song or with bad arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "pelvoxa/player.h"
#include "player/output/output.h"
#include "player/replay/effects.h"
#include "tests/support/tiny_song.h"

namespace {

// Four channels of notes at several pitches, volumes and pannings, with slides and a vibrato, so
// that every block mixes ramps and voices at fractional steps; 16 rows of 6 ticks, then again.
class BusySong {
 public:
  BusySong() {
    const int square = tiny.AddInstrument(1000, true);
    const int oneShot = tiny.AddInstrument(3000, false);
    for (int row = 0; row < 16; row += 2) {
      tiny.Cell(row, 0) = NoteCell{static_cast<uint8_t>(37 + row), static_cast<uint8_t>(square), 0, EffectVibrato, 0x48};
      tiny.Cell(row + 1, 1) = NoteCell{static_cast<uint8_t>(61 - row), static_cast<uint8_t>(oneShot), 0x30, 0, 0};
    }
    tiny.Cell(0, 2) = NoteCell{25, static_cast<uint8_t>(square), 0, EffectPortamentoUp, 0x08};
    tiny.Cell(4, 2) = NoteCell{0, 0, 0, EffectVolumeSlide, 0x04};
    tiny.Cell(0, 3) = NoteCell{73, static_cast<uint8_t>(oneShot), 0, EffectSetPanning, 0x20};
    tiny.Cell(8, 3) = NoteCell{80, static_cast<uint8_t>(square), 0xC8, EffectExtended, 0x93};
    song = tiny.Start();
  }
  TinySong tiny{4, 16};
  Song* song = nullptr;
};

template <typename Value>
std::vector<Value> Rendered(Player& player, const Song* song, int64_t frames, int width) {
  std::vector<Value> values;
  const auto sink = [&](const Value* pcm, int32_t count) {
    values.insert(values.end(), pcm, pcm + static_cast<size_t>(count) * width);
    return true;
  };
  if constexpr (std::is_same_v<Value, float>) {
    player.Render(song, frames, FloatPcmSink(sink));
  } else {
    player.Render(song, frames, PcmSink(sink));
  }
  return values;
}

// Reads frames in calls of the counts given, round and round.
template <typename Value>
std::vector<Value> ReadInCounts(Player& player, int64_t frames, const std::vector<int32_t>& counts, int width) {
  std::vector<Value> values(static_cast<size_t>(frames) * width);
  int64_t done = 0;
  for (size_t i = 0; done < frames; ++i) {
    const auto count = static_cast<int32_t>(std::min<int64_t>(counts[i % counts.size()], frames - done));
    EXPECT_EQ(player.Read(values.data() + done * width, count), count);
    done += count;
  }
  return values;
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Counts that fall everywhere in and across the blocks: single frames, odd ones, exactly a block at
// 44100 Hz, and more than a second at once.
const std::vector<int32_t> Counts = {1, 7, 884, 100000, 3, 2000, 1, 4096, 13};

TEST(PulledPlayback, ReadGivesRenderValuesAtEveryInterpolationRateAndShape) {
  BusySong busy;
  struct Shape {
    const char* name;
    int32_t channels;
    int32_t separation;
    double gainDb;
  };
  const Shape shapes[] = {{"stereo", 2, 100, 0.0}, {"mono", 1, 100, 0.0}, {"shaped", 2, 160, 9.0}};
  for (const Interpolation interpolation :
       {Interpolation::Nearest, Interpolation::Linear, Interpolation::Cubic, Interpolation::Sinc}) {
    for (const int32_t rate : {MinRate, 22050, 44100, 48000, MaxRate}) {
      for (const Shape& shape : shapes) {
        SCOPED_TRACE(testing::Message() << "interpolation " << static_cast<int>(interpolation) << ", " << rate
                                        << " Hz, " << shape.name);
        Player player;
        PlayerSettings settings;
        settings.interpolation = interpolation;
        settings.rate = rate;
        settings.channels = shape.channels;
        settings.stereoSeparation = shape.separation;
        settings.gainDb = shape.gainDb;
        ASSERT_TRUE(player.SetSettings(settings));
        // Past the longest count, and round the song's loop at the lowest rate.
        const int64_t frames = 120000;
        const auto pcm = Rendered<int16_t>(player, busy.song, frames, shape.channels);
        const auto floats = Rendered<float>(player, busy.song, frames, shape.channels);
        ASSERT_TRUE(player.BeginReading(busy.song));
        EXPECT_EQ(ReadInCounts<int16_t>(player, frames, Counts, shape.channels), pcm);
        ASSERT_TRUE(player.BeginReading(busy.song));
        EXPECT_TRUE(SameBits(ReadInCounts<float>(player, frames, Counts, shape.channels), floats));
      }
    }
  }
}

TEST(PulledPlayback, SixteenBitAndFloatReadsMayAlternate) {
  BusySong busy;
  Player player;
  const int64_t frames = 30000;
  const auto pcm = Rendered<int16_t>(player, busy.song, frames, 2);
  const auto floats = Rendered<float>(player, busy.song, frames, 2);
  ASSERT_TRUE(player.BeginReading(busy.song));
  int64_t done = 0;
  for (int i = 0; done < frames; ++i) {
    const auto count = static_cast<int32_t>(std::min<int64_t>(Counts[i % Counts.size()], frames - done));
    if (i % 2 == 0) {
      std::vector<int16_t> part(static_cast<size_t>(count) * 2);
      ASSERT_EQ(player.Read(part.data(), count), count);
      EXPECT_TRUE(std::equal(part.begin(), part.end(), pcm.begin() + done * 2)) << "16-bit read at " << done;
    } else {
      std::vector<float> part(static_cast<size_t>(count) * 2);
      ASSERT_EQ(player.Read(part.data(), count), count);
      EXPECT_EQ(std::memcmp(part.data(), floats.data() + done * 2, part.size() * sizeof(float)), 0)
          << "float read at " << done;
    }
    done += count;
  }
}

// The float render rounded and clipped is the 16-bit render, loud enough here to clip.
TEST(PulledPlayback, FloatValuesRoundToTheSixteenBitOnes) {
  BusySong busy;
  Player player;
  PlayerSettings settings;
  settings.gainDb = MaxGainDb;
  ASSERT_TRUE(player.SetSettings(settings));
  const auto pcm = Rendered<int16_t>(player, busy.song, 20000, 2);
  const auto floats = Rendered<float>(player, busy.song, 20000, 2);
  ASSERT_EQ(pcm.size(), floats.size());
  int clipped = 0;
  for (size_t i = 0; i < pcm.size(); ++i) {
    const float scaled = std::clamp(floats[i] * 32768.0f, -32768.0f, 32767.0f);
    ASSERT_EQ(static_cast<int16_t>(std::lrintf(scaled)), pcm[i]) << "value " << i;
    clipped += pcm[i] == 32767 || pcm[i] == -32768;
  }
  EXPECT_GT(clipped, 0);
}

TEST(PulledPlayback, ReadingToTheSongsEndStopsWhereTheRenderStops) {
  BusySong busy;
  Player player;
  std::vector<int16_t> rendered;
  const RenderResult render = player.Render(busy.song, RenderUntilEnd, [&](const int16_t* pcm, int32_t count) {
    rendered.insert(rendered.end(), pcm, pcm + 2 * static_cast<size_t>(count));
    return true;
  });
  ASSERT_EQ(render.end, RenderEnd::SongEnd);

  ASSERT_TRUE(player.BeginReading(busy.song, 0, ReadEnd::Stop));
  std::vector<int16_t> read;
  std::vector<int16_t> buffer(2 * 1000);
  int32_t got = 0;
  do {
    got = player.Read(buffer.data(), 1000);
    read.insert(read.end(), buffer.begin(), buffer.begin() + 2 * got);
    if (got < 1000) {  // the rest of the buffer is silence
      EXPECT_TRUE(std::all_of(buffer.begin() + 2 * got, buffer.end(), [](int16_t v) { return v == 0; }));
    }
  } while (got == 1000);
  EXPECT_EQ(static_cast<int64_t>(read.size()) / 2, render.frames);
  EXPECT_EQ(read, rendered);
  EXPECT_FALSE(player.IsPlaying());
  EXPECT_TRUE(player.IsReading());
  buffer.assign(buffer.size(), 1);
  EXPECT_EQ(player.Read(buffer.data(), 1000), 0);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](int16_t v) { return v == 0; }));
}

TEST(PulledPlayback, PausedReadsWriteSilenceAndTheSongGoesOnFromWhereItWas) {
  BusySong busy;
  Player player;
  const auto pcm = Rendered<int16_t>(player, busy.song, 6000, 2);
  ASSERT_TRUE(player.BeginReading(busy.song));
  std::vector<int16_t> read(2 * 6000, 1);
  ASSERT_EQ(player.Read(read.data(), 2500), 2500);
  EXPECT_TRUE(player.IsPlaying());
  ASSERT_TRUE(player.Pause(true));
  EXPECT_FALSE(player.IsPlaying());
  std::vector<int16_t> silence(2 * 700, 1);
  EXPECT_EQ(player.Read(silence.data(), 700), 0);
  EXPECT_TRUE(std::all_of(silence.begin(), silence.end(), [](int16_t v) { return v == 0; }));
  RowClock clock;
  ASSERT_TRUE(player.CopyRowClock(clock));
  EXPECT_EQ(clock.frame, 2500);
  EXPECT_FALSE(clock.playing);
  ASSERT_TRUE(player.Pause(false));
  ASSERT_EQ(player.Read(read.data() + 2 * 2500, 3500), 3500);
  EXPECT_EQ(read, pcm);
}

// Gain set while reading is heard from the next block mixed: the blocks before keep the old one.
TEST(PulledPlayback, GainSetWhileReadingTakesTheNextBlock) {
  BusySong busy;
  Player player;
  const auto loud = Rendered<int16_t>(player, busy.song, 6000, 2);
  PlayerSettings quieter = player.Settings();
  quieter.gainDb = -6.0;
  ASSERT_TRUE(player.SetSettings(quieter));
  const auto quiet = Rendered<int16_t>(player, busy.song, 6000, 2);
  ASSERT_TRUE(player.SetSettings(PlayerSettings{}));
  ASSERT_TRUE(player.BeginReading(busy.song));
  const int32_t block = player.state().output.format.blockFrames;
  std::vector<int16_t> read(2 * 6000);
  // Into the second block: the first two blocks are mixed, the third is mixed after the change.
  ASSERT_EQ(player.Read(read.data(), block + 10), block + 10);
  ASSERT_TRUE(player.SetGainAndSeparation(-6.0, 100));
  ASSERT_EQ(player.Read(read.data() + 2 * (block + 10), 6000 - block - 10), 6000 - block - 10);
  const auto frames = [](const std::vector<int16_t>& v, int32_t first, int32_t end) {
    return std::vector<int16_t>(v.begin() + 2 * first, v.begin() + 2 * end);
  };
  EXPECT_EQ(frames(read, 0, 2 * block), frames(loud, 0, 2 * block));
  EXPECT_EQ(frames(read, 2 * block, 6000), frames(quiet, 2 * block, 6000));
  EXPECT_NE(loud, quiet);
}

TEST(PulledPlayback, WithoutASongOrWithBadArgumentsNothingIsRead) {
  BusySong busy;
  Player player;
  std::vector<int16_t> buffer(2 * 100, 7);
  EXPECT_EQ(player.Read(buffer.data(), 100), 0);  // nothing begun: silence
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](int16_t v) { return v == 0; }));
  EXPECT_FALSE(player.IsReading());
  EXPECT_FALSE(player.BeginReading(nullptr));
  EXPECT_FALSE(player.BeginReading(busy.song, 1));  // the order list has one position
  EXPECT_FALSE(player.BeginReading(busy.song, -1));
  EXPECT_FALSE(player.Pause(true));

  ASSERT_TRUE(player.BeginReading(busy.song));
  EXPECT_EQ(player.Read(static_cast<int16_t*>(nullptr), 100), 0);
  EXPECT_EQ(player.Read(buffer.data(), -5), 0);
  EXPECT_EQ(player.Read(buffer.data(), 0), 0);
  EXPECT_EQ(player.LatencyFrames(), 0);
  // A player reads, plays or renders, one at a time.
  EXPECT_EQ(player.Render(busy.song, 100, [](const int16_t*, int32_t) { return true; }).end, RenderEnd::Busy);
  EXPECT_EQ(player.PlayingSong(), busy.song);
  player.EndReading();
  EXPECT_FALSE(player.IsReading());
  EXPECT_EQ(player.PlayingSong(), nullptr);
  EXPECT_EQ(player.Read(buffer.data(), 100), 0);
  // Playing through a device ends reading.
  ASSERT_TRUE(player.BeginReading(busy.song));
  player.SetAudioDeviceFactory(MakeOfflineDevice);
  ASSERT_TRUE(player.Play(busy.song));
  EXPECT_FALSE(player.IsReading());
  player.Stop();
}

}  // namespace
