// Row processing, stepped tick by tick on tiny songs: notes, instruments, the volume column and the
// row-start effects.
#include "player/replay/row.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "player/replay/channel.h"
#include "player/replay/effects.h"
#include "player/replay/periods.h"
#include "player/replay/voice.h"
#include "tests/support/tiny_song.h"

namespace {

// Cells hold notes one above their index, so the channel later reports C4 - 1. E4 is four
// semitones higher: its period is 4608 - 4 * 64, at 64 period units per semitone.
constexpr uint8_t C4 = 49;  // note index 48: period 4608 on the linear scale
constexpr uint8_t E4 = 53;

// Fields go in cell order. The instrument defaults to 1 so that the first instrument a test adds
// is the one played.
NoteCell NoteOn(uint8_t note, uint8_t instrument = 1, uint8_t volumeColumn = 0, uint8_t effect = 0,
                uint8_t param = 0) {
  return {note, instrument, volumeColumn, effect, param};
}

// With no note and no instrument, the cell changes the channel only through its effect.
NoteCell EffectOnly(uint8_t effect, uint8_t param) { return {0, 0, 0, effect, param}; }

}  // namespace

// At the default speed 6, one Tick plays row 0, tick 0, which triggers the note and raises all
// four update flags. Panning 200 splits the final volume 79 into 79 * 200 / 255 = 61 on the right
// and 79 * 55 / 255 = 17 on the left, where 55 = 255 - 200.
TEST(Row, NoteWithInstrumentStartsTheSample) {
  TinySong tiny(1);
  tiny.AddInstrument();
  tiny.SampleOf(1).volume = 40;
  tiny.SampleOf(1).panning = 200;
  tiny.Cell(0, 0) = NoteOn(C4);
  tiny.Start();
  tiny.Tick();
  const Channel& channel = Started().channels[0];
  EXPECT_EQ(channel.updateFlags, TriggerNote | UpdateFrequency | UpdateVolume | UpdatePanning);
  EXPECT_EQ(channel.period, 4608);
  EXPECT_EQ(channel.volume, 40);
  const Voice& voice = *channel.voice;
  EXPECT_EQ(voice.sample, &tiny.SampleOf(1));
  EXPECT_EQ(voice.finalVolume, 79);  // 40 * 64 * 65536 * 64 * 255 / 2^35
  EXPECT_EQ(voice.finalPanning, 200);
  EXPECT_EQ(voice.volumeRight, 79 * 200 / 255);
  EXPECT_EQ(voice.volumeLeft, 79 * 55 / 255);
}

// Row 1 names instrument 2 with tone portamento, but the channel keeps instrument index 0, its
// period and its voice. Only notePeriod and the target move to E4's period.
TEST(Row, TonePortamentoAimsWithoutRestarting) {
  TinySong tiny(1);
  tiny.AddInstrument();
  tiny.AddInstrument();
  tiny.Cell(0, 0) = NoteOn(C4);
  tiny.Cell(1, 0) = NoteOn(E4, 2, 0, EffectTonePortamento, 0x20);
  tiny.Start();
  tiny.RunTicks(7);  // row 1, tick 0
  const Channel& channel = Started().channels[0];
  EXPECT_EQ(channel.note, C4 - 1);
  EXPECT_EQ(channel.instrument, 0);
  EXPECT_EQ(channel.period, 4608);
  EXPECT_EQ(channel.notePeriod, 4608 - 4 * 64);
  EXPECT_EQ(channel.portaTarget, 4608 - 4 * 64);
  EXPECT_FALSE(channel.updateFlags & TriggerNote);
  EXPECT_EQ(channel.voice, &Started().voices[0]);
  // Param 0x20 moves the period 128 per tick (4 * 0x20): 4608, 4480, 4352. It then stops at the
  // 4352 target on tick 3 instead of passing it.
  std::vector<int32_t> periods;
  for (int tick = 1; tick < 4; ++tick) {
    tiny.Tick();
    periods.push_back(channel.period);
  }
  EXPECT_EQ(periods, (std::vector<int32_t>{4480, 4352, 4352}));
  EXPECT_EQ(channel.voice, &Started().voices[0]);
}

// Unlike the effect-column form above, the volume-column tone portamento sets the period to E4's
// at tick 0. Its speed nibble 3 is stored as 0x30, and the note still does not retrigger.
TEST(Row, VolumeColumnTonePortamentoStillTakesTheNewPitch) {
  TinySong tiny(1);
  tiny.AddInstrument();
  tiny.Cell(0, 0) = NoteOn(C4);
  tiny.Cell(1, 0) = NoteOn(E4, 0, 0xF3);
  tiny.Start();
  tiny.RunTicks(7);
  const Channel& channel = Started().channels[0];
  EXPECT_EQ(channel.period, 4608 - 256);
  EXPECT_EQ(channel.portaSpeed, 0x30);
  EXPECT_FALSE(channel.updateFlags & TriggerNote);
  EXPECT_EQ(channel.voice, &Started().voices[0]);
}

// Each value is checked after the whole of row 1, starting from volume 40. 0x10 and 0x50 set
// volumes 0 and 64, while 0x55 and 0x05 change nothing. 0x75 slides to 70 and is held at 64. The
// fine slides 0x85 and 0x95 move by 5 only once. 0xC3 pans to 3 * 16 = 48, and 0xD2 and 0xE2 move
// the panning 2 on each of the 6 ticks: 128 -/+ 12.
TEST(Row, VolumeColumnCommands) {
  struct Case { uint8_t column; int32_t volumeAfterRow, panningAfterRow; };
  // Speed 6, starting from volume 40 and panning 128.
  const Case cases[] = {
      {0x10, 0, 128}, {0x50, 64, 128}, {0x55, 40, 128}, {0x05, 40, 128},
      {0x65, 10, 128},  // 5 on each of the 6 ticks
      {0x75, 64, 128}, {0x85, 35, 128}, {0x95, 45, 128},
      {0xC3, 40, 48}, {0xD2, 40, 116}, {0xE2, 40, 140},
  };
  // Each case builds a fresh song, so nothing carries over from the previous column value.
  for (const Case& c : cases) {
    TinySong tiny(1);
    tiny.AddInstrument();
    tiny.SampleOf(1).volume = 40;
    tiny.Cell(0, 0) = NoteOn(C4);
    tiny.Cell(1, 0) = NoteOn(0, 0, c.column);
    tiny.Start();
    // Twelve ticks at speed 6 end exactly at the last tick of row 1.
    tiny.RunTicks(12);
    EXPECT_EQ(Started().channels[0].volume, c.volumeAfterRow) << std::hex << int{c.column};
    EXPECT_EQ(Started().channels[0].panning, c.panningAfterRow) << std::hex << int{c.column};
  }
}

// The key-off note and K03 must behave alike here. Without a volume envelope, the envelope output
// drops to 0 and so does the voice's volume.
TEST(Row, KeyOffWithoutVolumeEnvelopeSilencesAtOnce) {
  for (const NoteCell release : {NoteOn(KeyOffNote, 0), EffectOnly(EffectKeyOff, 3)}) {
    TinySong tiny(1);
    tiny.AddInstrument();
    tiny.Cell(0, 0) = NoteOn(C4);
    tiny.Cell(1, 0) = release;
    tiny.Start();
    tiny.RunTicks(7);  // K03 releases at tick 0, not at tick 3
    EXPECT_EQ(Started().channels[0].keyOff, 1);
    EXPECT_EQ(Started().channels[0].volumeEnvelope.output, 0);
    EXPECT_EQ(Started().channels[0].voice->finalVolume, 0);
  }
}

// The sustain is at point 1, so the envelope waits at x = 2, value 32, until key-off. After
// release it runs from 32 toward 0 at x = 4, giving 16 at x = 3. The fadeout starts from 65536 and
// loses 1000 each tick from the key-off tick on.
TEST(Row, KeyOffReleasesTheSustainAndStartsTheFadeout) {
  TinySong tiny(1);
  tiny.AddInstrument();
  tiny.SetEnvelope(1, true, {{0, 64}, {2, 32}, {4, 0}}, EnvelopeOn | EnvelopeSustain, 1);
  tiny.InstrumentAt(1).fadeout = 1000;
  tiny.Cell(0, 0) = NoteOn(C4);
  tiny.Cell(1, 0) = NoteOn(KeyOffNote, 0);
  tiny.Start();
  // This ends row 0, so the next Tick is row 1, tick 0, where the key-off is read.
  tiny.RunTicks(6);
  EXPECT_EQ(Started().channels[0].volumeEnvelope.output, 32);  // held at the sustain point
  std::vector<int32_t> outputs, fadeouts;
  for (int tick = 0; tick < 4; ++tick) {
    tiny.Tick();
    outputs.push_back(Started().channels[0].volumeEnvelope.output);
    fadeouts.push_back(Started().channels[0].fadeoutVolume);
  }
  EXPECT_EQ(outputs, (std::vector<int32_t>{32, 16, 0, 0}));
  EXPECT_EQ(fadeouts, (std::vector<int32_t>{64536, 63536, 62536, 61536}));
}

// The channel keeps the raw value even above 64: 0x50 stays 80. The voice's final volume grows
// about 2 per step (32 gives 63, 80 gives 159) and is capped at 255 for 0xFF. The left and right
// shares never sum past 255.
TEST(Row, SetVolumeAboveSixtyFourStaysButTheVoiceIsBounded) {
  struct Case { uint8_t param; int32_t volume, finalVolume; };
  const Case cases[] = {{0x50, 80, 159}, {0xFF, 255, 255}, {0x20, 32, 63}};
  for (const Case& c : cases) {
    TinySong tiny(1);
    tiny.AddInstrument();
    tiny.Cell(0, 0) = NoteOn(C4, 1, 0, EffectSetVolume, c.param);
    tiny.Start();
    tiny.Tick();
    EXPECT_EQ(Started().channels[0].volume, c.volume);
    EXPECT_EQ(Started().channels[0].voice->finalVolume, c.finalVolume);
    EXPECT_LE(Started().channels[0].voice->volumeLeft + Started().channels[0].voice->volumeRight, 255);
  }
}

// Channels are processed in index order within a tick. So the global volume set on channel 3
// already halves channels 3 and 4 (127 to 63), while channels 0 to 2 keep 127 until they are
// computed again.
TEST(Row, GlobalVolumeReachesLaterChannelsAtOnce) {
  TinySong tiny(5);
  tiny.AddInstrument();
  for (int ch = 0; ch < 5; ++ch) tiny.Cell(0, ch) = NoteOn(C4);
  tiny.Cell(1, 3) = EffectOnly(EffectSetGlobalVolume, 0x20);
  tiny.Start();
  tiny.RunTicks(7);
  const int32_t expected[] = {127, 127, 127, 63, 63};
  for (int ch = 0; ch < 5; ++ch) EXPECT_EQ(Started().channels[ch].voice->finalVolume, expected[ch]) << ch;
  tiny.RunTicks(13);  // the next row start recomputes every channel
  for (int ch = 0; ch < 5; ++ch) EXPECT_EQ(Started().channels[ch].voice->finalVolume, 63) << ch;
}

// Tremolo keeps its swing in volumeDelta while it runs. On the next row without tremolo, that
// swing is added into volume and the delta goes to 0, so the level does not snap back to 32.
TEST(Row, TremoloOffsetStaysWhenTremoloStops) {
  TinySong tiny(1);
  tiny.AddInstrument();
  tiny.SampleOf(1).volume = 32;
  tiny.Cell(0, 0) = NoteOn(C4, 1, 0, EffectTremolo, 0x4F);
  tiny.Start();
  tiny.RunTicks(6);
  const int32_t offset = Started().channels[0].volumeDelta;
  EXPECT_NE(offset, 0);
  tiny.Tick();
  EXPECT_EQ(Started().channels[0].volume, 32 + offset);
  EXPECT_EQ(Started().channels[0].volumeDelta, 0);
}

// Speed 1 makes every tick a row. The loop case replays rows 4 to 7 three times before row 8.
TEST(Row, PatternLoopAndJumpsChooseTheNextRow) {
  // Rows visited, in order, for a few arrangements of the song-flow effects.
  struct Flow { int row, channel; NoteCell cell; };
  struct Case { std::vector<Flow> flows; std::vector<std::pair<int, int>> visits; };
  // Break 0x10 is read as row 10. When the jump comes on an earlier channel than the break, both
  // apply: order 3, row 10. When the jump comes on a later channel, the break's row is dropped and
  // play lands on row 0.
  const Case cases[] = {
      {{{4, 0, EffectOnly(EffectExtended, 0x60)}, {7, 0, EffectOnly(EffectExtended, 0x62)}},
       {{0, 6}, {0, 7}, {0, 4}, {0, 5}, {0, 6}, {0, 7}, {0, 4}, {0, 5}, {0, 6}, {0, 7}, {0, 8}}},
      {{{6, 1, EffectOnly(EffectPositionJump, 3)}, {6, 2, EffectOnly(EffectPatternBreak, 0x10)}},
       {{0, 6}, {3, 10}}},
      {{{6, 1, EffectOnly(EffectPatternBreak, 0x10)}, {6, 2, EffectOnly(EffectPositionJump, 3)}},
       {{0, 6}, {3, 0}}},
  };
  for (const Case& c : cases) {
    TinySong tiny(3, 16);
    tiny.SetOrders({0, 0, 0, 0, 0});
    for (const Flow& flow : c.flows) tiny.Cell(flow.row, flow.channel) = flow.cell;
    tiny.song.defaultSpeed = 1;
    tiny.Start();
    tiny.RunTicks(6);  // rows 0..5
    std::vector<std::pair<int, int>> visits;
    for (size_t i = 0; i < c.visits.size(); ++i) {
      tiny.Tick();
      visits.emplace_back(tiny.replayer.orderPosition, tiny.replayer.row);
    }
    EXPECT_EQ(visits, c.visits);
  }
}

// E55 on row 0 comes too late for that row's own note, which took its period with the loaded
// finetune -16. The replayer keeps 5 for this sample, so the note on row 1 uses it, while the
// Sample record stays at -16.
TEST(Row, SetFinetuneChangesTheSampleForLaterNotesOfThisReplayer) {
  TinySong tiny(1);
  tiny.AddInstrument();
  tiny.SampleOf(1).finetune = -16;
  tiny.Cell(0, 0) = NoteOn(C4, 1, 0, EffectExtended, 0x55);
  tiny.Cell(1, 0) = NoteOn(C4);
  tiny.Start();
  tiny.Tick();
  EXPECT_EQ(Started().channels[0].period, LinearPeriod(48, -16));  // this row's note already has its period
  EXPECT_EQ(FinetuneOf(tiny.replayer, tiny.SampleOf(1)), 5);
  EXPECT_EQ(tiny.SampleOf(1).finetune, -16);  // the song itself is left as loaded
  tiny.RunTicks(7);
  EXPECT_EQ(Started().channels[0].period, LinearPeriod(48, 5));
}

// Offset 0x02 means 2 * 256 = 512 frames. It is stored on the voice while no sample sounds yet,
// and only the note on row 1 starts from it.
TEST(Row, SampleOffsetWaitsForTheNextNote) {
  TinySong tiny(1);
  tiny.AddInstrument(4000);
  tiny.Cell(0, 0) = EffectOnly(EffectSampleOffset, 0x02);
  tiny.Cell(1, 0) = NoteOn(C4);
  tiny.Start();
  tiny.Tick();
  EXPECT_EQ(Started().voices[0].startOffset, 512);
  EXPECT_EQ(Started().voices[0].sample, nullptr);
  tiny.RunTicks(7);
  EXPECT_EQ(Started().voices[0].sample, &tiny.SampleOf(1));
  EXPECT_EQ(Started().voices[0].position, 512);
}

// 0x04 asks for 1024 frames of a 1000-frame sample. The test moves the position to 600 by hand and
// checks that the voice keeps its sample and restarts at 0, rather than being cut.
TEST(Row, SampleOffsetPastTheEndRewindsTheSoundingSample) {
  TinySong tiny(1);
  tiny.AddInstrument(1000);
  tiny.Cell(0, 0) = NoteOn(C4);
  tiny.Cell(1, 0) = EffectOnly(EffectSampleOffset, 0x04);  // 1024 frames: past the end
  tiny.Start();
  tiny.RunTicks(6);
  Started().voices[0].position = 600;
  tiny.Tick();
  EXPECT_EQ(Started().channels[0].voice, &Started().voices[0]);
  EXPECT_EQ(Started().voices[0].position, 0);
  EXPECT_EQ(Started().voices[0].sample, &tiny.SampleOf(1));
}

// With all three delays, after the whole of row 1 the channel still plays C4 at volume 64 with the
// first instrument's voice, and E4 with volume 20 never sounds.
TEST(Row, NoteDelayBeyondTheRowNeverStarts) {
  for (uint8_t param : {0xD0, 0xD6, 0xDF}) {
    TinySong tiny(1);
    tiny.AddInstrument();
    tiny.AddInstrument();
    tiny.SampleOf(2).volume = 20;
    tiny.Cell(0, 0) = NoteOn(C4);
    tiny.Cell(1, 0) = NoteOn(E4, 2, 0, EffectExtended, param);
    tiny.Start();
    tiny.RunTicks(12);
    EXPECT_EQ(Started().channels[0].period, 4608) << std::hex << int{param};
    EXPECT_EQ(Started().channels[0].volume, 64);
    EXPECT_EQ(Started().channels[0].voice, &Started().voices[0]);
    EXPECT_EQ(Started().channels[0].voice->finalVolume, 127);
  }
}

// After speed 0 is set on row 0, each tick advances the row: 0, 1, 2, 3.
TEST(Row, SpeedZeroMakesEveryTickARowStart) {
  TinySong tiny(1);
  tiny.Cell(0, 0) = EffectOnly(EffectSetSpeedTempo, 0x00);
  tiny.Start();
  std::vector<int32_t> rows;
  for (int tick = 0; tick < 4; ++tick) {
    tiny.Tick();
    rows.push_back(tiny.replayer.row);
  }
  EXPECT_EQ(rows, (std::vector<int32_t>{0, 1, 2, 3}));
}

// Instrument 9 is stored as index 8 although the song has only one instrument. It plays the shared
// EmptySample at volume 0, and the E57 on that row leaves the shared record's finetune at 0.
TEST(Row, InstrumentBeyondTheSongPlaysTheEmptySample) {
  TinySong tiny(1);
  tiny.AddInstrument();
  tiny.Cell(0, 0) = NoteOn(C4, 9, 0, EffectExtended, 0x57);
  tiny.Start();
  tiny.RunTicks(6);
  EXPECT_EQ(Started().channels[0].instrument, 8);
  EXPECT_EQ(Started().voices[0].sample, &EmptySample);
  EXPECT_EQ(Started().voices[0].finalVolume, 0);
  EXPECT_EQ(EmptySample.finetune, 0);  // the shared record is never written
  EXPECT_EQ(EmptySample.data, nullptr);
}

// The envelope falls 64 over 10 ticks. Position 5 gives 32, and one tick later position 6 gives 64
// - 6 * 64 / 10 = 25 after truncation.
TEST(Row, SetEnvelopePositionMovesTheVolumeEnvelope) {
  TinySong tiny(1);
  tiny.AddInstrument();
  tiny.SetEnvelope(1, true, {{0, 64}, {10, 0}}, EnvelopeOn);
  tiny.Cell(0, 0) = NoteOn(C4);
  tiny.Cell(1, 0) = EffectOnly(EffectSetEnvelopePosition, 5);
  tiny.Start();
  tiny.RunTicks(7);
  EXPECT_EQ(Started().channels[0].volumeEnvelope.output, 32);
  tiny.Tick();
  EXPECT_EQ(Started().channels[0].volumeEnvelope.output, 25);
}

// Each slide moves only once, so twelve ticks leave a single step. E1x and E2x move 4 per unit (3
// gives 12), and extra-fine X1x and X2x move 1 per unit. X3x moves nothing.
TEST(Row, FinePortamentoAndExtraFinePortamentoMoveOnce) {
  struct Case { uint8_t effect, param; int32_t period; };
  const Case cases[] = {
      {EffectExtended, 0x13, 4608 - 12}, {EffectExtended, 0x23, 4608 + 12},
      {EffectExtraFinePortamento, 0x13, 4608 - 3}, {EffectExtraFinePortamento, 0x23, 4608 + 3},
      {EffectExtraFinePortamento, 0x33, 4608},
  };
  for (const Case& c : cases) {
    TinySong tiny(1);
    tiny.AddInstrument();
    tiny.Cell(0, 0) = NoteOn(C4);
    tiny.Cell(1, 0) = EffectOnly(c.effect, c.param);
    tiny.Start();
    tiny.RunTicks(12);
    EXPECT_EQ(Started().channels[0].period, c.period) << int{c.effect} << " " << std::hex << int{c.param};
  }
}
