// The tracker's behaviours, one flag at a time: tiny songs stepped tick by tick under the player's
// own rules and under the ft2 profile, where each behaviour shows.
#include "player/replay/playback_flags.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "player/replay/channel.h"
#include "player/replay/effect_routines.h"
#include "player/replay/effects.h"
#include "player/replay/periods.h"
#include "player/replay/voice.h"
#include "tests/support/tiny_song.h"

namespace {

constexpr uint8_t C4 = 49;  // note index 48: period 4608 on the linear scale
constexpr uint8_t C5 = 61;
constexpr int32_t C4Period = 4608;
constexpr int32_t C5Period = 4608 - 768;
constexpr auto Native = PlaybackProfile::Native;
constexpr auto Ft2 = PlaybackProfile::Ft2;

NoteCell Cell(uint8_t note = 0, uint8_t instrument = 0, uint8_t volumeColumn = 0, uint8_t effect = 0, uint8_t param = 0) {
  return {note, instrument, volumeColumn, effect, param};
}
NoteCell EffectCell(uint8_t effect, uint8_t param) { return {0, 0, 0, effect, param}; }

// A tiny song of `rows` rows on one channel (or more), one instrument per AddInstrument, run under a
// profile.
struct Played {
  Played(PlaybackProfile profile, std::vector<NoteCell> rows, int speed = 6, int channels = 1) : tiny(channels, 16) {
    tiny.replayer.flags = FlagsOf(profile);
    tiny.song.defaultSpeed = static_cast<int16_t>(speed);
    for (size_t r = 0; r < rows.size(); ++r) tiny.Cell(static_cast<int>(r), 0) = rows[r];
  }
  // The value of `field` after each of the first `ticks` ticks.
  std::vector<int32_t> Trace(int ticks, const std::function<int32_t(const Channel&)>& field) {
    if (tiny.song.instrumentCount == 0) tiny.AddInstrument();
    tiny.Start();
    std::vector<int32_t> values;
    for (int t = 0; t < ticks; ++t) {
      tiny.Tick();
      values.push_back(field(tiny.replayer.channels[0]));
    }
    return values;
  }
  TinySong tiny;
};

int32_t Triggered(const Channel& c) { return (c.updateFlags & TriggerNote) ? 1 : 0; }
int32_t Volume(const Channel& c) { return c.volume; }
int32_t Period(const Channel& c) { return c.period; }
int32_t KeyOff(const Channel& c) { return c.keyOff; }
int32_t Panning(const Channel& c) { return c.panning; }
int32_t HeardVolume(const Channel& c) { return c.volume + c.volumeDelta; }

using Values = std::vector<int32_t>;

}  // namespace

TEST(PlaybackFlags, NativeIsThePlayersOwnRules) {
  const PlaybackFlags native = FlagsOf(Native);
  const PlaybackFlags none{};
  EXPECT_EQ(std::memcmp(&native, &none, sizeof none), 0);
}

// ---- Song flow ----

TEST(PlaybackFlags, PatternLoopCarriesItsRowIntoTheNextPattern) {
  for (const auto profile : {Native, Ft2}) {
    TinySong tiny(1, 4);
    tiny.replayer.flags = FlagsOf(profile);
    tiny.AddPattern(4);
    tiny.SetOrders({0, 1});
    tiny.Cell(2, 0) = EffectCell(EffectExtended, 0x60);
    tiny.Cell(3, 0) = EffectCell(EffectExtended, 0x61);
    tiny.song.defaultSpeed = 1;
    tiny.Start();
    std::vector<std::pair<int, int>> rows;
    for (int t = 0; t < 7; ++t) {
      tiny.Tick();
      rows.emplace_back(tiny.replayer.orderPosition, tiny.replayer.row);
    }
    // Rows 2 and 3 twice, then the next pattern: from row 0, or from the loop's row 2.
    const int first = profile == Ft2 ? 2 : 0;
    EXPECT_EQ(rows, (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 2}, {0, 3}, {1, first}}))
        << ProfileName(profile);
  }
}

TEST(PlaybackFlags, PatternDelayPlaysTheRowAgainFromTickZero) {
  // ED1 on channel 0 beside EE1 on channel 1 at speed 3: the row plays twice; under ft2 the tick
  // count starts over, so the delayed note starts on tick 1 of each.
  for (const auto profile : {Native, Ft2}) {
    Played run(profile, {Cell(C4, 1, 0, EffectExtended, 0xD1)}, 3, 2);
    run.tiny.Cell(0, 1) = EffectCell(EffectExtended, 0xE1);
    const Values expected = profile == Ft2 ? Values{0, 1, 0, 0, 1, 0} : Values{0, 1, 0, 0, 0, 0};
    EXPECT_EQ(run.Trace(6, Triggered), expected) << ProfileName(profile);
  }
}

TEST(PlaybackFlags, SpeedZeroKeepsTheSpeed) {
  Played native(Native, {EffectCell(EffectSetSpeedTempo, 0x00)}, 4);
  Played ft2(Ft2, {EffectCell(EffectSetSpeedTempo, 0x00)}, 4);
  native.Trace(1, Volume);
  ft2.Trace(1, Volume);
  EXPECT_EQ(native.tiny.replayer.speed, 0);
  EXPECT_EQ(ft2.tiny.replayer.speed, 4);
}

// ---- Key-off ----

TEST(PlaybackFlags, KeyOffWaitsForItsTick) {
  Played native(Native, {Cell(C4, 1), EffectCell(EffectKeyOff, 0x02)}, 4);
  Played ft2(Ft2, {Cell(C4, 1), EffectCell(EffectKeyOff, 0x02)}, 4);
  EXPECT_EQ(native.Trace(8, KeyOff), (Values{0, 0, 0, 0, 1, 1, 1, 1}));
  EXPECT_EQ(ft2.Trace(8, KeyOff), (Values{0, 0, 0, 0, 0, 0, 1, 1}));
  // The tracker reads the tick from the parameter's low five bits: K22 releases at tick 2.
  Played masked(Ft2, {Cell(C4, 1), EffectCell(EffectKeyOff, 0x22)}, 4);
  EXPECT_EQ(masked.Trace(8, KeyOff), (Values{0, 0, 0, 0, 0, 0, 1, 1}));
}

TEST(PlaybackFlags, KeyOffZeroTakesThePlaceOfTheNote) {
  // K00 beside a note: under ft2 the note never starts and the playing one is released.
  Played ft2(Ft2, {Cell(C4, 1), Cell(C5, 1, 0, EffectKeyOff, 0x00)}, 2);
  EXPECT_EQ(ft2.Trace(4, Triggered), (Values{1, 0, 0, 0}));
  EXPECT_EQ(ft2.tiny.replayer.channels[0].period, C4Period);
  EXPECT_EQ(ft2.tiny.replayer.channels[0].keyOff, 1);
}

TEST(PlaybackFlags, KeyOffWithoutEnvelopeZeroesTheVolumeOnce) {
  // A key-off, then volume 32 from the volume column: heard again only under ft2.
  const std::vector<NoteCell> rows = {Cell(C4, 1), Cell(KeyOffNote), Cell(0, 0, 0x30)};
  Played native(Native, rows, 1), ft2(Ft2, rows, 1);
  auto heard = [](const Channel& c) { return c.voice->finalVolume; };
  EXPECT_EQ(native.Trace(3, heard), (Values{127, 0, 0}));
  EXPECT_EQ(ft2.Trace(3, heard), (Values{127, 0, 63}));
}

// ---- Instruments and notes ----

TEST(PlaybackFlags, InstrumentNumberWaitsForTheNextNote) {
  // Instrument 2 alone while instrument 1 sounds: ft2 puts back instrument 1's sample volume and
  // keeps playing instrument 1 until a note comes.
  for (const auto profile : {Native, Ft2}) {
    Played run(profile, {Cell(C4, 1), Cell(0, 2), Cell(C4)}, 1);
    run.tiny.AddInstrument();
    run.tiny.AddInstrument();
    run.tiny.SampleOf(1).volume = 40;
    run.tiny.SampleOf(2).volume = 20;
    const Values instrument = run.Trace(3, [](const Channel& c) { return int32_t{c.instrument}; });
    const Values expected = profile == Ft2 ? Values{0, 0, 1} : Values{0, 1, 1};
    EXPECT_EQ(instrument, expected) << ProfileName(profile);
  }
  Played ft2(Ft2, {Cell(C4, 1), Cell(0, 2)}, 1);
  ft2.tiny.AddInstrument();
  ft2.tiny.AddInstrument();
  ft2.tiny.SampleOf(1).volume = 40;
  ft2.tiny.SampleOf(2).volume = 20;
  EXPECT_EQ(ft2.Trace(2, Volume), (Values{40, 40}));
}

TEST(PlaybackFlags, FadeoutOfTheInstrumentLastTriggered) {
  // Key-off with instrument 1's number while 2 sounds, then a bare note: the note plays
  // instrument 1, fading at instrument 2's rate.
  Played ft2(Ft2, {Cell(C4, 2), Cell(KeyOffNote, 1), Cell(C4)}, 1);
  ft2.tiny.AddInstrument();
  ft2.tiny.AddInstrument();
  ft2.tiny.InstrumentAt(1).fadeout = 100;
  ft2.tiny.InstrumentAt(2).fadeout = 1000;
  const Values fade = ft2.Trace(4, [](const Channel& c) { return c.fadeoutVolume; });
  EXPECT_EQ(fade, (Values{65536, 64536, 63536, 62536}));
  EXPECT_EQ(ft2.tiny.replayer.channels[0].instrument, 0);
}

TEST(PlaybackFlags, NoteDelayLeavesTheWholeCellToItsTick) {
  // A key-off beside ED2: native releases at the row start (until the delayed reset); under ft2 the
  // key-off waits for tick 2, where the delayed note's reset takes the release back at once.
  const std::vector<NoteCell> rows = {Cell(C4, 1), Cell(KeyOffNote, 0, 0, EffectExtended, 0xD2)};
  Played native(Native, rows, 4), ft2(Ft2, rows, 4);
  EXPECT_EQ(native.Trace(8, KeyOff), (Values{0, 0, 0, 0, 1, 1, 0, 0}));
  EXPECT_EQ(ft2.Trace(8, KeyOff), (Values{0, 0, 0, 0, 0, 0, 0, 0}));
  // ED2 on a row without a note restarts the last note on tick 2, with the volume column's volume.
  Played again(Ft2, {Cell(C4, 1), Cell(0, 0, 0x20, EffectExtended, 0xD2)}, 4);
  EXPECT_EQ(again.Trace(8, Triggered), (Values{1, 0, 0, 0, 0, 0, 1, 0}));
  EXPECT_EQ(again.Trace(8, Volume), (Values{64, 64, 64, 64, 64, 64, 16, 16}));
}

TEST(PlaybackFlags, DelayedKeyOffLeavesTheVoicesPanningToTheNextUpdate) {
  // P0 beside a key-off delayed to tick 2 of the second row: the voice stays centred until the
  // next panning update, here a panning slide by 0 on the third row's later ticks.
  const auto heardPanning = [](const Channel& c) { return c.voice->finalPanning; };
  Played ft2(Ft2, {Cell(C4, 1), Cell(KeyOffNote, 0, 0xC0, EffectExtended, 0xD2), EffectCell(EffectPanningSlide, 0)}, 3);
  EXPECT_EQ(ft2.Trace(9, heardPanning), (Values{128, 128, 128, 128, 128, 128, 128, 0, 0}));
  // With an instrument number beside the key-off the panning is heard at the delayed tick.
  Played withInstrument(Ft2, {Cell(C4, 1), Cell(KeyOffNote, 1, 0xC0, EffectExtended, 0xD2)}, 3);
  EXPECT_EQ(withInstrument.Trace(6, heardPanning), (Values{128, 128, 128, 128, 128, 0}));
}

TEST(PlaybackFlags, RetriggerZeroRestartsTheNoteAtTheRowStart) {
  Played native(Native, {Cell(C4, 1), EffectCell(EffectExtended, 0x90)}, 2);
  Played ft2(Ft2, {Cell(C4, 1), EffectCell(EffectExtended, 0x90)}, 2);
  EXPECT_EQ(native.Trace(4, Triggered), (Values{1, 0, 0, 0}));
  EXPECT_EQ(ft2.Trace(4, Triggered), (Values{1, 0, 1, 0}));
}

TEST(PlaybackFlags, NoteOutsideTheRangeIsDropped) {
  // B-7 with relative note +24 would be note 119: dropped under ft2.
  Played ft2(Ft2, {Cell(96, 1)}, 1);
  ft2.tiny.AddInstrument();
  ft2.tiny.SampleOf(1).relativeNote = 24;
  EXPECT_EQ(ft2.Trace(1, Triggered), (Values{0}));
  Played native(Native, {Cell(96, 1)}, 1);
  native.tiny.AddInstrument();
  native.tiny.SampleOf(1).relativeNote = 24;
  EXPECT_EQ(native.Trace(1, Triggered), (Values{1}));
  // One step below the range (C-0 at relative note -1) the tracker starts the sample at the
  // period the channel had: 0 as the song begins, then D-0's after a D-0.
  Played lowest(Ft2, {Cell(1, 1), Cell(3, 1), Cell(1, 1)}, 1);
  lowest.tiny.AddInstrument();
  lowest.tiny.SampleOf(1).relativeNote = -1;
  EXPECT_EQ(lowest.Trace(3, Triggered), (Values{1, 1, 1}));
  Played periods(Ft2, {Cell(1, 1), Cell(3, 1), Cell(1, 1)}, 1);
  periods.tiny.AddInstrument();
  periods.tiny.SampleOf(1).relativeNote = -1;
  const Values heard = periods.Trace(3, Period);
  EXPECT_EQ(heard[0], 0);
  EXPECT_NE(heard[1], 0);
  EXPECT_EQ(heard[2], heard[1]);
}

TEST(PlaybackFlags, FinetuneEffectSetsTheNotesFinetuneOnly) {
  // E5F beside a note: finetune (15 - 8) * 16 = 112 for that note; the next note has the sample's 0.
  Played ft2(Ft2, {Cell(C4, 1, 0, EffectExtended, 0x5F), Cell(C4, 1)}, 1);
  EXPECT_EQ(ft2.Trace(2, Period), (Values{C4Period - 56, C4Period}));
  // Without a note it does nothing; the player's own rule sets the sample's finetune to 15.
  Played alone(Ft2, {EffectCell(EffectExtended, 0x5F), Cell(C4, 1)}, 1);
  EXPECT_EQ(alone.Trace(2, Period)[1], C4Period);
  Played native(Native, {EffectCell(EffectExtended, 0x5F), Cell(C4, 1)}, 1);
  EXPECT_EQ(native.Trace(2, Period)[1], C4Period - 7);
}

TEST(PlaybackFlags, SampleOffsetOnlyWithANoteAndPastTheEndSilences) {
  // 9xx on a row without a note is not remembered under ft2: the following 900 starts at frame 0.
  Played ft2(Ft2, {Cell(C4, 1), EffectCell(EffectSampleOffset, 0x02), Cell(C4, 1, 0, EffectSampleOffset, 0x00)}, 1);
  ft2.tiny.AddInstrument(2000);
  ft2.Trace(3, Volume);
  EXPECT_EQ(ft2.tiny.replayer.channels[0].sampleOffset, 0);
  // An offset past the sample's end stops the channel's sound.
  Played past(Ft2, {Cell(C4, 1, 0, EffectSampleOffset, 0x10)}, 1);
  past.tiny.AddInstrument(1000);
  past.Trace(1, Volume);
  EXPECT_EQ(past.tiny.replayer.channels[0].voice->sample, nullptr);
}

// ---- Portamento ----

TEST(PlaybackFlags, VolumeColumnPortamentoKeepsTheOldPitch) {
  // C-4, then C-5 with volume-column M1: ft2 slides from C-4 by 64 a tick; native jumps.
  const std::vector<NoteCell> rows = {Cell(C4, 1), Cell(C5, 0, 0xF1)};
  Played native(Native, rows, 3), ft2(Ft2, rows, 3);
  EXPECT_EQ(native.Trace(6, Period), (Values{C4Period, C4Period, C4Period, C5Period, C5Period, C5Period}));
  EXPECT_EQ(ft2.Trace(6, Period), (Values{C4Period, C4Period, C4Period, C4Period, C4Period - 64, C4Period - 128}));
}

TEST(PlaybackFlags, PortamentoTargetOnlyFromANoteBesideIt) {
  // A slow slide toward C-5, a plain C-4, then 310 alone: ft2 slides on toward C-5 from C-4 (64 a
  // tick); native aims at the plain note's C-4 and stays there.
  const std::vector<NoteCell> rows = {Cell(C4, 1), Cell(C5, 0, 0, EffectTonePortamento, 0x01), Cell(C4),
                                      EffectCell(EffectTonePortamento, 0x10)};
  Played native(Native, rows, 2), ft2(Ft2, rows, 2);
  EXPECT_EQ(native.Trace(8, Period)[7], C4Period);
  EXPECT_EQ(ft2.Trace(8, Period)[7], C4Period - 64);
}

TEST(PlaybackFlags, PortamentoKeepsItsDirection) {
  // Reach C-5 from C-4, push the pitch below it with 2xx, resume with a slow 301: native slides back
  // by 4 a tick; ft2, its slide set toward larger periods once it arrived, snaps onto C-5 at once.
  const std::vector<NoteCell> rows = {Cell(C4, 1), Cell(C5, 0, 0, EffectTonePortamento, 0xFF),
                                      EffectCell(EffectPortamentoDown, 0x04), EffectCell(EffectTonePortamento, 0x01)};
  Played native(Native, rows, 2), ft2(Ft2, rows, 2);
  const Values nativePeriods = native.Trace(8, Period);
  const Values ft2Periods = ft2.Trace(8, Period);
  EXPECT_EQ(nativePeriods[5], C5Period + 16);
  EXPECT_EQ(ft2Periods[5], C5Period + 16);
  EXPECT_EQ(nativePeriods[7], C5Period + 12);
  EXPECT_EQ(ft2Periods[7], C5Period);
}

TEST(PlaybackFlags, VibratoLowersThePitchFirstOnBothScales) {
  // 48F from C-4: tick 2 reads the first phase past 0. The heard period rises on both scales under
  // ft2; by the player's own rules it falls on the period table.
  for (const bool linear : {true, false}) {
    for (const auto profile : {Native, Ft2}) {
      Played run(profile, {Cell(C4, 1, 0, EffectVibrato, 0x4F)}, 6);
      if (!linear) run.tiny.song.flags &= ~SongFlagLinear;
      const Values delta = run.Trace(3, [](const Channel& c) { return c.periodDelta; });
      // periodDelta lowers the heard period on the linear scale and raises it on the period table.
      const int32_t heardRise = linear ? -delta[2] : delta[2];
      EXPECT_EQ(heardRise > 0, linear || profile == Ft2) << linear << " " << ProfileName(profile);
      EXPECT_NE(heardRise, 0);
    }
  }
}

TEST(PlaybackFlags, GlissandoSoundsInSemitones) {
  // E31, then a slow slide up from C-4: the period moves by 4 a tick, the heard pitch stays on C-4
  // until the slide passes half a semitone.
  const std::vector<NoteCell> rows = {Cell(C4, 1, 0, EffectExtended, 0x31), Cell(C5, 0, 0, EffectTonePortamento, 0x01)};
  Played ft2(Ft2, rows, 12);
  const Values heard = ft2.Trace(24, [](const Channel& c) { return c.period - c.periodDelta; });
  EXPECT_EQ(heard[12 + 7], C4Period);       // period C4 - 28: still nearest C-4
  EXPECT_EQ(heard[12 + 9], C4Period - 64);  // period C4 - 36: nearest C#4
}

TEST(PlaybackFlags, ArpeggioCountsBackFromTheRowsEndAndCapsAtTheTableTop) {
  // 037 at speed 5: native plays x, y, 0, x on ticks 1..4; ft2 x, 0, y, x.
  Played native(Native, {Cell(C4, 1, 0, EffectArpeggio, 0x37)}, 5), ft2(Ft2, {Cell(C4, 1, 0, EffectArpeggio, 0x37)}, 5);
  auto delta = [](const Channel& c) { return c.periodDelta; };
  EXPECT_EQ(native.Trace(5, delta), (Values{0, 192, 448, 0, 192}));
  EXPECT_EQ(ft2.Trace(5, delta), (Values{0, 192, 0, 448, 192}));
  // Near the top a step is held at note 96 with finetune 0: B-7 (95) plus 3 semitones is C-8.
  Played top(Ft2, {Cell(96, 1, 0, EffectArpeggio, 0x30)}, 2);
  EXPECT_EQ(top.Trace(2, [](const Channel& c) { return c.period - c.periodDelta; })[1], LinearPeriod(96, 0));
}

TEST(PlaybackFlags, PeriodSlidesWorkInSixteenBits) {
  // 2FF from C-4 adds 1020 a tick; a row of 101 follows. The player's own slide goes on without
  // bound. The tracker's stops at 31999 until a step overflows its 16 bits and leaves the period
  // below 0, past the bound; from there a slide up in pitch goes to period 1 at once.
  const std::vector<NoteCell> rows = {Cell(C4, 1, 0, EffectPortamentoDown, 0xFF), EffectCell(EffectPortamentoUp, 0x01)};
  Played native(Native, rows, 30), ft2(Ft2, rows, 30);
  const Values nativePeriods = native.Trace(32, Period);
  const Values ft2Periods = ft2.Trace(32, Period);
  EXPECT_EQ(Values(nativePeriods.begin() + 26, nativePeriods.end()), (Values{31128, 32148, 33168, 34188, 34188, 34184}));
  EXPECT_EQ(Values(ft2Periods.begin() + 26, ft2Periods.end()), (Values{31128, 31999, -32517, -31497, -31497, 1}));
  // Up in pitch the player's own slide stops at 56, the tracker's at 1.
  Played up(Native, {Cell(C4, 1, 0, EffectPortamentoUp, 0xFF)}, 8), ft2Up(Ft2, {Cell(C4, 1, 0, EffectPortamentoUp, 0xFF)}, 8);
  EXPECT_EQ(up.Trace(8, Period)[7], 56);
  EXPECT_EQ(ft2Up.Trace(8, Period)[7], 1);
  // The fine slides keep the tracker's bounds: E1F from period 128 (B-7 at relative note +24), then
  // E10 twice.
  for (const auto profile : {Native, Ft2}) {
    Played fine(profile, {Cell(95, 1, 0, EffectExtended, 0x1F), EffectCell(EffectExtended, 0x10), EffectCell(EffectExtended, 0x10)}, 1);
    fine.tiny.AddInstrument();
    fine.tiny.SampleOf(1).relativeNote = 24;
    EXPECT_EQ(fine.Trace(3, Period), profile == Ft2 ? (Values{68, 8, 1}) : (Values{68, 8, -52}));
  }
}

// The tracker's frequency of a heard period: a table of 768 steps per octave shifted right by 14
// minus the octave, the shift taken modulo 32 and the period held in 16 bits; 8363 * 1712 / period
// on the period table. Expected values from the tracker's rounded table entries, with the fraction
// of a hertz that its fixed-point step keeps.
TEST(PlaybackFlags, TrackerFrequenciesOfPeriodsInAndBeyondTheWrapZone) {
  struct Case {
    bool linear;
    int32_t period;
    int32_t delta;
    double hertz;
  };
  const Case cases[] = {
      {true, 4608, 0, 8363},                 // C-4
      {true, 4608 + 65536, 0, 8363},         // only 16 bits are heard
      {true, 6912, 0, 1045.375},             // C-1: 8363 / 8, not whole hertz
      {true, 9216, 0, 130.671875},           // the scale's bottom: shift 14
      {true, 9217, 0, 0.0803070068359375},   // one below: shift 25, next to nothing left
      {true, 25088, 0, 207.42864990234375},  // shift 14 again, two thirds of an octave up the table
      {true, 14848, 0, 2140928},             // shift 0: the table as it stands
      {true, 14081, 0, 4277993},             // its top entry
      {true, 31999, 0, 0.405487060546875},   // the slides' bound: shift 23
      {true, -26879, 0, 4277993},            // a wrapped period, heard as 38657: shift 0 once more
      {true, 4608, 4608, 0},                 // heard period 0 holds the voice still
      {true, 4608, -768, 4181.5},            // the delta is subtracted on the linear scale
      {false, 1712, 0, 8363},
      {false, 1712, 1712, 4181.5},           // and added on the period table
      {false, -1, 0, 218.47036743164062},    // heard as 65535
      {false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const double hertz = static_cast<double>(TrackerFrequency(c.linear, c.period, c.delta)) / (1 << TrackerFrequencyFractionBits);
    EXPECT_EQ(hertz, c.hertz) << c.linear << " " << c.period << " " << c.delta;
  }
  // The step keeps the fraction: C-1 at 44100 Hz is 1045.375 / 44100 frames a frame, to 2^-32.
  const VoiceStep c1 = TrackerFrequencyStep(TrackerFrequency(true, 6912, 0), MixRate);
  EXPECT_EQ(c1.step, 0);
  EXPECT_EQ(c1.stepFraction, static_cast<uint32_t>(1045.375 * 4294967296.0 / MixRate));
}

namespace {

// The frequency the channel's voice plays at, in Hz, from its 32.32 step.
int32_t VoiceHertz(const Channel& c) {
  return c.voice->step * MixRate + static_cast<int32_t>((uint64_t{c.voice->stepFraction} * MixRate + (1ull << 31)) >> 32);
}

}  // namespace

TEST(PlaybackFlags, SlidingPastTheScalesBottomWrapsThePitchAround) {
  // 2FF from C-4, 1020 a tick. Past period 9216 the tracker's pitch drops to nothing (the voice
  // holds still), jumps to the megahertz at 14808 and descends again; past 31999 the period wraps
  // below 0 and the pitch, after a rest, jumps up once more. The player's own rules rest at the
  // 100 Hz floor instead.
  Played native(Native, {Cell(C4, 1, 0, EffectPortamentoDown, 0xFF)}, 36),
      ft2(Ft2, {Cell(C4, 1, 0, EffectPortamentoDown, 0xFF)}, 36);
  const Values nativeHertz = native.Trace(36, VoiceHertz);
  const Values ft2Hertz = ft2.Trace(36, VoiceHertz);
  const int ticks[] = {4, 5, 9, 10, 16, 20, 27, 33, 34};
  const Values expected = {210, 0, 0, 2219631, 8860, 223, 0, 0, 2768933};
  for (size_t i = 0; i < std::size(ticks); ++i) {
    EXPECT_EQ(ft2Hertz[static_cast<size_t>(ticks[i])], expected[i]) << "tick " << ticks[i];
  }
  EXPECT_EQ(nativeHertz[10], MinFrequency);
  EXPECT_EQ(nativeHertz[34], MinFrequency);
}

TEST(PlaybackFlags, LinearFrequencyFollowsADeltaThatCancelsThePeriod) {
  // C-6 with relative note +36 has period 768; the arpeggio's capped step to C-8 is period 1536, a
  // delta of -768 that sums with the period to 0. Without the flag the step stays at C-9's.
  for (const bool updates : {false, true}) {
    Played run(Ft2, {Cell(73, 1, 0, EffectArpeggio, 0x30)}, 2);
    run.tiny.replayer.flags.linearFrequencyAlwaysUpdates = updates;
    run.tiny.AddInstrument();
    run.tiny.SampleOf(1).relativeNote = 36;
    const Values steps = run.Trace(2, [](const Channel& c) { return c.voice->step; });
    EXPECT_EQ(steps[1], updates ? steps[0] / 2 : steps[0]) << updates;
  }
}

// ---- Volume column, volume and effects ----

TEST(PlaybackFlags, VolumeColumnSlidesSkipTheRowStart) {
  Played native(Native, {Cell(C4, 1, 0x65)}, 6), ft2(Ft2, {Cell(C4, 1, 0x65)}, 6);
  EXPECT_EQ(native.Trace(6, Volume), (Values{59, 54, 49, 44, 39, 34}));
  EXPECT_EQ(ft2.Trace(6, Volume), (Values{64, 59, 54, 49, 44, 39}));
  // A left slide of 0 puts the panning hard left from tick 1.
  Played left(Ft2, {Cell(C4, 1, 0xD0)}, 3);
  EXPECT_EQ(left.Trace(3, Panning), (Values{128, 0, 0}));
}

TEST(PlaybackFlags, FineVolumeSlidesKeepSeparateMemories) {
  // EA2 then EB0: the player's shared memory slides down by 2, the tracker's EB memory is empty.
  const std::vector<NoteCell> rows = {Cell(C4, 1, 0x30, EffectExtended, 0xA2), EffectCell(EffectExtended, 0xB0)};
  Played native(Native, rows, 1), ft2(Ft2, rows, 1);
  EXPECT_EQ(native.Trace(2, Volume), (Values{34, 32}));
  EXPECT_EQ(ft2.Trace(2, Volume), (Values{34, 34}));
}

TEST(PlaybackFlags, MultiRetriggerCountsTheChannelsTicks) {
  // R03 on a row without a note, after a note: the count includes the row start under ft2.
  const std::vector<NoteCell> rows = {Cell(C4, 1), EffectCell(EffectMultiRetrigger, 0x03)};
  Played native(Native, rows, 6), ft2(Ft2, rows, 6);
  EXPECT_EQ(native.Trace(12, Triggered), (Values{1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}));
  EXPECT_EQ(ft2.Trace(12, Triggered), (Values{1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1}));
}

TEST(PlaybackFlags, RowStartCountsTowardsTheRetriggerOnlyWhenTheVolumeColumnLeavesZero) {
  // R01 retriggers on every tick it counts; does the row start of the second row count?
  struct Case {
    uint8_t volumeColumn;
    int32_t retriggers;
  };
  const Case cases[] = {
      {0x00, 1}, {0x10, 1}, {0x30, 0},  // nothing, volume 0, volume 0x20
      {0x65, 0}, {0x75, 0},             // slides act on the later ticks: the command stays
      {0x81, 0}, {0x8F, 1},             // a fine slide counts when it reaches 0
      {0xA0, 1}, {0xA3, 0},             // S0 counts, S3 not
      {0xC0, 1}, {0xC4, 0},             // P0 counts, P4 not
      {0xB2, 0}, {0xF1, 0},             // vibrato, tone portamento
  };
  for (const Case& c : cases) {
    Played ft2(Ft2, {Cell(C4, 1, 0x10 + 0x0F), Cell(0, 0, c.volumeColumn, EffectMultiRetrigger, 0x01)}, 3);
    EXPECT_EQ(ft2.Trace(4, Triggered)[3], c.retriggers) << std::hex << int{c.volumeColumn};
  }
}

TEST(PlaybackFlags, TremorCountsLaterTicksAndItsSilenceHolds) {
  // T10 (2 ticks on, 1 off) from a fresh counter, then a row without it.
  const std::vector<NoteCell> rows = {Cell(C4, 1, 0, EffectTremor, 0x10), Cell()};
  Played native(Native, rows, 4), ft2(Ft2, rows, 4);
  EXPECT_EQ(native.Trace(8, HeardVolume), (Values{64, 64, 0, 64, 64, 64, 64, 64}));
  // ft2: tick 0 uncounted; on for ticks 1-2, off on tick 3, and the silence holds into the next row.
  EXPECT_EQ(ft2.Trace(8, HeardVolume), (Values{64, 64, 64, 0, 0, 0, 0, 0}));
  // Setting the volume ends the held silence.
  Played ft2Back(Ft2, {Cell(C4, 1, 0, EffectTremor, 0x10), Cell(0, 0, 0x40)}, 4);
  EXPECT_EQ(ft2Back.Trace(5, HeardVolume)[4], 48);
}

TEST(PlaybackFlags, TremoloHoldsAtTheRowStartAndFollowsTheTrackersShapes) {
  // Waveform 3 at phase 0: native's sine gives no offset, the tracker's square its full depth.
  const std::vector<NoteCell> rows = {Cell(C4, 1, 0x30, EffectExtended, 0x73), EffectCell(EffectTremolo, 0x44)};
  Played native(Native, rows, 3), ft2(Ft2, rows, 3);
  EXPECT_EQ(native.Trace(5, HeardVolume)[4], 32);
  EXPECT_EQ(ft2.Trace(5, HeardVolume)[4], 32 + ((4 * 255) >> 6));
  // Tremolo on two rows: at the second row's start native hears the plain volume for a tick; the
  // tracker holds the last offset.
  const std::vector<NoteCell> twice = {Cell(C4, 1, 0x30, EffectTremolo, 0x44), EffectCell(EffectTremolo, 0x44)};
  Played nativeTwice(Native, twice, 3), ft2Twice(Ft2, twice, 3);
  const Values a = nativeTwice.Trace(4, HeardVolume);
  const Values b = ft2Twice.Trace(4, HeardVolume);
  EXPECT_NE(a[2], 32);
  EXPECT_EQ(a[3], 32);
  EXPECT_EQ(b[3], b[2]);
}

TEST(PlaybackFlags, SquareRootPanningNeverMutesASide) {
  Played native(Native, {Cell(C4, 1)}, 1), ft2(Ft2, {Cell(C4, 1)}, 1);
  native.Trace(1, Volume);
  ft2.Trace(1, Volume);
  const Voice& linear = *native.tiny.replayer.channels[0].voice;
  const Voice& root = *ft2.tiny.replayer.channels[0].voice;
  EXPECT_EQ(linear.volumeLeft, 127 * 127 / 255);  // panning 128
  EXPECT_EQ(root.volumeLeft, 127 * 32768 >> 16);  // sqrt(128 / 512) in 16.16: the centre as before
  EXPECT_EQ(root.volumeRight, 127 * 32768 >> 16);
  // Hard right keeps a sixteenth of the right side's level on the left.
  Played right(Ft2, {Cell(C4, 1, 0, EffectSetPanning, 0xFF)}, 1);
  right.Trace(1, Volume);
  const Voice& hard = *right.tiny.replayer.channels[0].voice;
  EXPECT_EQ(hard.volumeRight, 127 * 46250 >> 16);  // sqrt(255 / 512)
  EXPECT_EQ(hard.volumeLeft, 127 * 2896 >> 16);    // sqrt(1 / 512)
}

// ---- Envelopes ----

TEST(PlaybackFlags, ReleasedSustainAtTheLoopEndLeavesTheLoop) {
  // Points (0,64) (2,0) (4,64) (6,32); loop 1..2, sustain at 2; released on row 1 (tick 4).
  for (const auto profile : {Native, Ft2}) {
    Played run(profile, {Cell(C4, 1), Cell(KeyOffNote)}, 4);
    run.tiny.AddInstrument();
    run.tiny.SetEnvelope(1, true, {{0, 64}, {2, 0}, {4, 64}, {6, 32}}, EnvelopeOn | EnvelopeSustain | EnvelopeLoop, 2, 1, 2);
    const Values envelope = run.Trace(12, [](const Channel& c) { return c.volumeEnvelope.output; });
    // Looping 0..64 until the release; then native keeps looping, ft2 runs on to the last point.
    EXPECT_EQ(envelope[10], profile == Ft2 ? 32 : 0) << ProfileName(profile);
  }
}

TEST(PlaybackFlags, EnvelopePositionIsSetBeforeTheStepAndHoldsAtSustain) {
  // Points (0,64) (10,0), sustain at 0: L00 on a later row comes back to the sustained point under
  // ft2; native moves past it and falls.
  for (const auto profile : {Native, Ft2}) {
    Played run(profile, {Cell(C4, 1), EffectCell(EffectSetEnvelopePosition, 0x00)}, 3);
    run.tiny.AddInstrument();
    run.tiny.SetEnvelope(1, true, {{0, 64}, {10, 0}}, EnvelopeOn | EnvelopeSustain, 0);
    const Values envelope = run.Trace(6, [](const Channel& c) { return c.volumeEnvelope.output; });
    EXPECT_EQ(envelope[5], profile == Ft2 ? 64 : 51) << ProfileName(profile);
  }
}

TEST(PlaybackFlags, EnvelopesStepAfterTheTicksEffects) {
  // Points (0,64) (8,0), sustain at 0, fade-out 1024 a tick; K02 releases at tick 2 (the tracker's
  // rules, which alone release on a later tick). Stepped after the effects, the fade-out starts on
  // the release's own tick and the envelope, arriving at its sustain point once more there, falls
  // from the next; stepped before them, each moves a tick later (Off-Porta).
  for (const bool after : {false, true}) {
    Played run(Ft2, {Cell(C4, 1, 0, EffectKeyOff, 0x02)}, 6);
    run.tiny.replayer.flags.envelopesStepAfterEffects = after;
    run.tiny.AddInstrument();
    run.tiny.InstrumentAt(1).fadeout = 1024;
    run.tiny.SetEnvelope(1, true, {{0, 64}, {8, 0}}, EnvelopeOn | EnvelopeSustain, 0);
    const Values envelope = run.Trace(5, [](const Channel& c) { return c.volumeEnvelope.output; });
    const Values fadeout = run.Trace(5, [](const Channel& c) { return c.fadeoutVolume; });
    if (after) {
      EXPECT_EQ(envelope, (Values{64, 64, 64, 56, 48}));
      EXPECT_EQ(fadeout, (Values{65536, 65536, 64512, 63488, 62464}));
    } else {
      EXPECT_EQ(envelope, (Values{64, 64, 64, 64, 56}));
      EXPECT_EQ(fadeout, (Values{65536, 65536, 65536, 64512, 63488}));
    }
  }
}

TEST(PlaybackFlags, RetriggerAndDelayedNotesRestartTheEnvelopeOnTheirTick) {
  // Points (0,64) (6,16): a slope of 8 per tick.
  const auto envelope = [](PlaybackProfile profile, std::vector<NoteCell> rows) {
    Played run(profile, std::move(rows), 6);
    run.tiny.AddInstrument();
    run.tiny.SetEnvelope(1, true, {{0, 64}, {6, 16}}, EnvelopeOn);
    return run.Trace(6, [](const Channel& c) { return c.volumeEnvelope.output; });
  };
  // E93: the player's own rules let the envelope run on; the tracker starts it over at tick 3.
  EXPECT_EQ(envelope(Native, {Cell(C4, 1, 0, EffectExtended, 0x93)}), (Values{64, 56, 48, 40, 32, 24}));
  EXPECT_EQ(envelope(Ft2, {Cell(C4, 1, 0, EffectExtended, 0x93)}), (Values{64, 56, 48, 64, 56, 48}));
  // A note delayed to tick 2 is heard at the envelope's first point on that tick.
  EXPECT_EQ(envelope(Ft2, {Cell(C4, 1, 0, EffectExtended, 0xD2)})[2], 64);
  EXPECT_EQ(envelope(Ft2, {Cell(C4, 1, 0, EffectExtended, 0xD2)})[3], 56);
}

// ---- Mixing ----

TEST(PlaybackFlags, SetsRampIn5MsAndSlidesOverTheTick) {
  // A note, a volume slide, a set volume (effect), a set volume (volume column), at speed 3.
  const std::vector<NoteCell> rows = {Cell(C4, 1), EffectCell(EffectVolumeSlide, 0x01),
                                      EffectCell(EffectSetVolume, 0x20), Cell(0, 0, 0x30)};
  const auto rampFrames = [](const Channel& c) { return c.voice->rampFrames; };
  constexpr int32_t Quick = 221;  // 5 ms at 44100 Hz
  constexpr int32_t Tick = 882;   // a tick at 125 BPM
  Played native(Native, rows, 3), ft2(Ft2, rows, 3);
  EXPECT_EQ(native.Trace(12, rampFrames), Values(12, 0));  // the mixer's own length throughout
  const Values ramps = ft2.Trace(12, rampFrames);
  EXPECT_EQ(ramps[0], Quick);  // the note starts
  EXPECT_EQ(ramps[3], Tick);   // the row start recomputes the volume
  EXPECT_EQ(ramps[4], Tick);   // the slide
  EXPECT_EQ(ramps[6], Quick);  // C20
  EXPECT_EQ(ramps[9], Quick);  // volume column 0x30
}

TEST(PlaybackFlags, ArpeggioInLongRowsRunsOffTheTrackersTable) {
  // Speed 20: ticks left 19..17 play y, 16 and 15 the base note, then y, x, base as usual.
  const auto semitones = [](const Channel& c) { return std::abs(c.periodDelta) / 64; };
  Played ft2(Ft2, {Cell(C4, 1, 0, EffectArpeggio, 0x37)}, 20);
  const Values steps = ft2.Trace(8, semitones);
  EXPECT_EQ(steps, (Values{0, 7, 7, 7, 0, 0, 7, 3}));
}

TEST(PlaybackFlags, VolumeColumnVibratoKeepsItsMemoryAndTheEffectsDepthWins) {
  const auto depth = [](const Channel& c) { return c.vibratoDepth; };
  // V0 after V4: the depth stays 4 under ft2 and drops to 0 under the player's own rules.
  const std::vector<NoteCell> memory = {Cell(C4, 1, 0xB4), Cell(0, 0, 0xB0)};
  EXPECT_EQ(Played(Native, memory, 3).Trace(6, depth)[5], 0);
  EXPECT_EQ(Played(Ft2, memory, 3).Trace(6, depth)[5], 4);
  // V8 beside 424: the effect's depth 4 is the one heard under ft2, and the phase moves twice.
  const std::vector<NoteCell> both = {Cell(C4, 1, 0xB8, EffectVibrato, 0x24)};
  Played native(Native, both, 3), ft2(Ft2, both, 3);
  EXPECT_EQ(native.Trace(2, depth)[1], 8);
  EXPECT_EQ(ft2.Trace(2, depth)[1], 4);
  EXPECT_EQ(ft2.tiny.replayer.channels[0].vibratoPosition, 2 * 2);  // two steps of speed 2
}

TEST(PlaybackFlags, AutoVibratoRoundsTowardLowerPeriods) {
  // Sine, depth 8, no sweep, rate 8: one cycle in 32 ticks, the first reading at phase 8. The
  // tracker's sine is 64 * sin rounded (-12, -24, -36, -45 at phases 8..32) and its offset,
  // wave * depth / 8, is rounded toward lower periods; over the cycle the offsets sum to -12 period
  // units: sharp. Rounding the other way, as the player's own rules do, made it flat.
  for (const bool linear : {true, false}) {
    Played run(Ft2, {Cell(C4, 1)}, 32);
    if (!linear) run.tiny.song.flags &= ~SongFlagLinear;
    Instrument& instrument = run.tiny.InstrumentAt(run.tiny.AddInstrument());
    instrument.vibratoType = 0;
    instrument.vibratoDepth = 8;
    instrument.vibratoRate = 8;
    // The offset to the heard period: periodDelta raises the pitch on the linear scale and lowers
    // it on the period table.
    const Values offsets = run.Trace(32, [linear](const Channel& c) { return linear ? -c.periodDelta : c.periodDelta; });
    EXPECT_EQ(Values(offsets.begin(), offsets.begin() + 4), (Values{-2, -3, -5, -6})) << linear;
    int32_t sum = 0;
    for (const int32_t offset : offsets) sum += offset;
    EXPECT_EQ(sum, -12) << linear;
  }
}

TEST(PlaybackFlags, AutoVibratoSweepsFromTheFirstTickAndAReleaseStopsIt) {
  // Depth 8, sweep 4, rate 64, square wave: the amplitude grows by a quarter of the depth per held
  // tick; the phase steps before it is read.
  const auto offsets = [](PlaybackProfile profile, std::vector<NoteCell> rows, int speed) {
    Played played(profile, std::move(rows), speed);
    Instrument& instrument = played.tiny.InstrumentAt(played.tiny.AddInstrument());
    instrument.vibratoType = 1;
    instrument.vibratoDepth = 8;
    instrument.vibratoSweep = 4;
    instrument.vibratoRate = 64;
    return played.Trace(6, [](const Channel& c) { return std::abs(c.periodDelta); });
  };
  EXPECT_EQ(offsets(Native, {Cell(C4, 1)}, 6)[0], 0);  // the player's own sweep starts at 0
  EXPECT_EQ(offsets(Ft2, {Cell(C4, 1)}, 6), (Values{2, 4, 6, 8, 8, 8}));
  // A release on the second row (speed 2) while sweeping leaves one step of depth.
  EXPECT_EQ(offsets(Ft2, {Cell(C4, 1), Cell(KeyOffNote)}, 2), (Values{2, 4, 2, 2, 2, 2}));
}
