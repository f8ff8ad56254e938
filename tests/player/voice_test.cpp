// Final voice parameters: final volume and panning, side volumes, steps, twin voices and rewinds.
#include "player/replay/voice.h"

#include <gtest/gtest.h>

#include <cstring>

#include "player/replay/channel.h"
#include "player/replay/replayer.h"
#include "player/replay/periods.h"
#include "player/replay/sequencer.h"
#include "pelvoxa/song.h"

namespace {

// Voices cleared as playback starts them; channel 0 bound to voice 0 with a full-volume centred note.
class VoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    song.flags = SongFlagLinear;
    song.channelCount = 1;
    song.defaultBpm = 125;
    song.initialGlobalVolume = 64;
    Pattern pattern{1, nullptr};
    song.patterns = &pattern;
    ResetReplayer(replayer, &song);
    song.patterns = nullptr;
    channel = &replayer.channels[0];
    channel->volume = 64;
    channel->panning = 128;
    channel->volumeEnvelope.output = 64;
    channel->panningEnvelope.output = 32;
    channel->fadeoutVolume = 65536;
    channel->period = 4608;
    sample.length = 1000;
    sample.loopLength = 1000;
    sample.loopMode = LoopNone;
  }

  // Sets the flags exactly as given, clearing any earlier ones, then updates the channel's voice
  // against the fixture's sample.
  void Update(uint8_t flags) {
    channel->updateFlags = flags;
    UpdateVoice(replayer, *channel, &sample);
  }

  Song song{};
  Sample sample{};
  Replayer replayer;
  Channel* channel = nullptr;
};

}  // namespace

// The volume, envelope (of 64), fadeout (of 65536) and global (of 64) scale a top of 127.5, and
// the result is truncated. Volume 32 gives 63.75, so 63. Volume 64 with envelope and fadeout both
// at half gives 127.5 / 4 = 31.875, so 31. Volume 80 gives 159.375, so 159.
TEST_F(VoiceTest, FinalVolumeExamples) {
  struct Case { int32_t volume, envelope, fadeout, global, expected; };
  const Case cases[] = {
      {64, 64, 65536, 64, 127},   // 127.5 truncated
      {32, 64, 65536, 64, 63},
      {64, 32, 32768, 64, 31},
      {80, 64, 65536, 64, 159},   // C50 keeps volume 80
      {255, 64, 65536, 64, 255},  // CFF: held at full scale instead of 510
      {64, 64, 0, 64, 0},
  };
  for (const Case& c : cases) {
    channel->volume = c.volume;
    channel->volumeEnvelope.output = c.envelope;
    channel->fadeoutVolume = c.fadeout;
    EXPECT_EQ(FinalVolume(*channel, c.global), c.expected) << c.volume << " " << c.envelope;
  }
}

// Panning envelope 32 leaves the channel panning unchanged and 0 pulls a centred note fully left.
// Out-of-range channel panning is clamped to 0..255.
TEST_F(VoiceTest, FinalPanningExamples) {
  struct Case { int32_t panning, envelope, expected; };
  const Case cases[] = {
      {128, 32, 128}, {128, 0, 0}, {16, 64, 16}, {64, 64, 128}, {240, 0, 240},
      {265, 32, 255}, {-9, 32, 0},  // volume-column slides leave the range; the voice gets it clamped
  };
  for (const Case& c : cases) {
    channel->panning = c.panning;
    channel->panningEnvelope.output = c.envelope;
    EXPECT_EQ(FinalPanning(*channel), c.expected) << c.panning << " " << c.envelope;
  }
}

// Full left puts 127 on the left side and 0 on the right. Centre 128 puts 63 on each side.
TEST_F(VoiceTest, PanningRunsFromLeftToRight) {
  struct Case { int32_t panning, left, right; };
  const Case cases[] = {{0, 127, 0}, {255, 0, 127}, {128, 63, 63}};
  for (const Case& c : cases) {
    channel->panning = c.panning;
    Update(UpdatePanning | UpdateVolume);
    EXPECT_EQ(replayer.voices[0].volumeLeft, c.left) << c.panning;
    EXPECT_EQ(replayer.voices[0].volumeRight, c.right) << c.panning;
  }
}

// The second update carries only UpdateVolume, so the new panning 0 is ignored. Volume 32 at full
// right gives 63 on the right side and nothing on the left.
TEST_F(VoiceTest, VolumeUpdateUsesThePanningTheVoiceAlreadyHas) {
  channel->panning = 255;
  Update(UpdatePanning | UpdateVolume);
  channel->panning = 0;  // not handed over: no UpdatePanning
  channel->volume = 32;
  Update(UpdateVolume);
  EXPECT_EQ(replayer.voices[0].volumeLeft, 0);
  EXPECT_EQ(replayer.voices[0].volumeRight, 63);
}

// The step is compared with FrequencyStep of the expected hertz at MixRate. On the linear scale,
// period 4608 is 8363 Hz and 768 less (3840) doubles it to 16726. Table period 1712 gives 8362.
// Period −40 on the table and 12000 on the linear scale both give 100 Hz.
TEST_F(VoiceTest, FrequencyBecomesTheStep) {
  struct Case { bool linear; int32_t period, delta; int64_t hertz; };
  const Case cases[] = {{true, 4608, 0, 8363}, {true, 3840, 0, 16726}, {false, 1712, 0, 8362},
                        {false, -40, 0, 100}, {true, 12000, 0, 100}};
  for (const Case& c : cases) {
    song.flags = c.linear ? SongFlagLinear : 0;
    channel->period = c.period;
    channel->periodDelta = c.delta;
    Update(UpdateFrequency);
    const VoiceStep expected = FrequencyStep(c.hertz, MixRate);
    EXPECT_EQ(replayer.voices[0].step, expected.step) << c.period;
    EXPECT_EQ(replayer.voices[0].stepFraction, expected.stepFraction) << c.period;
  }
}

// The period plus its delta comes to zero here. The voice keeps the step of table period 1712, and
// the UpdateFrequency flag is cleared from the channel.
TEST_F(VoiceTest, ZeroPeriodKeepsTheFrequency) {
  song.flags = 0;
  channel->period = 1712;
  Update(UpdateFrequency);
  const uint32_t before = replayer.voices[0].stepFraction;
  channel->period = 100;
  channel->periodDelta = -100;
  Update(UpdateFrequency);
  EXPECT_EQ(replayer.voices[0].stepFraction, before);
  EXPECT_FALSE(channel->updateFlags & UpdateFrequency);
}

// The voice was silent, so the trigger stays on voice 0. It starts at the pending offset 300 and
// clears the offset. The current left level is reset to 0, so the ramp to the target 63 begins
// from silence.
TEST_F(VoiceTest, TriggerStartsAtTheOffsetAndRampsFromSilence) {
  replayer.voices[0].startOffset = 300;
  replayer.voices[0].currentVolumeLeft = 5000;
  Update(TriggerNote | UpdateVolume | UpdatePanning | UpdateFrequency);
  const Voice& voice = replayer.voices[0];
  EXPECT_EQ(channel->voice, &replayer.voices[0]);  // the voice was silent: no twin needed
  EXPECT_EQ(voice.sample, &sample);
  EXPECT_EQ(voice.position, 300);
  EXPECT_EQ(voice.startOffset, 0);
  EXPECT_EQ(voice.direction, 1);
  EXPECT_EQ(voice.currentVolumeLeft, 0);
  EXPECT_EQ(voice.volumeLeft, 63);
}

// An offset equal to the sample length of 1000 does not fit, so playback starts at 0.
TEST_F(VoiceTest, OffsetPastTheEndStartsAtZero) {
  replayer.voices[0].startOffset = 1000;
  Update(TriggerNote);
  EXPECT_EQ(replayer.voices[0].position, 0);
}

// The trigger comes while voice 0 is at position 500, so the note moves to voice MaxChannels,
// which starts at 0 with the target level. Voice 0 keeps its sample and position but now targets
// zero on both sides and in final volume.
TEST_F(VoiceTest, NoteOnASoundingVoiceMovesToTheTwin) {
  Update(TriggerNote | UpdateVolume | UpdatePanning);
  replayer.voices[0].position = 500;
  Update(TriggerNote | UpdateVolume);
  Voice& twin = replayer.voices[MaxChannels];
  EXPECT_EQ(channel->voice, &twin);
  EXPECT_EQ(twin.index, MaxChannels);
  EXPECT_EQ(twin.channel, 0);  // still channel 0's: muted and measured with it
  EXPECT_EQ(twin.position, 0);
  EXPECT_EQ(twin.volumeLeft, 63);
  // The old voice rings out toward silence from where it was.
  EXPECT_EQ(replayer.voices[0].sample, &sample);
  EXPECT_EQ(replayer.voices[0].position, 500);
  EXPECT_EQ(replayer.voices[0].volumeLeft, 0);
  EXPECT_EQ(replayer.voices[0].volumeRight, 0);
  EXPECT_EQ(replayer.voices[0].finalVolume, 0);
  // And the next note goes back to voice 0.
  Update(TriggerNote);
  EXPECT_EQ(channel->voice, &replayer.voices[0]);
  EXPECT_EQ(replayer.voices[0].index, 0);
}

// The rewind sets the position and its fraction back to zero and keeps the same sample on the
// voice.
TEST_F(VoiceTest, RewindRestartsTheSoundingSample) {
  Update(TriggerNote);
  replayer.voices[0].position = 700;
  replayer.voices[0].positionFraction = 12345;
  Update(RewindVoice);
  EXPECT_EQ(replayer.voices[0].position, 0);
  EXPECT_EQ(replayer.voices[0].positionFraction, 0u);
  EXPECT_EQ(replayer.voices[0].sample, &sample);
}
