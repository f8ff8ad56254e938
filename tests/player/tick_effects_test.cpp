// Later-tick effects, stepped tick by tick on tiny songs and compared with tables of expected values.
#include "player/replay/tick_effects.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "player/replay/channel.h"
#include "player/replay/effects.h"
#include "player/replay/periods.h"
#include "player/replay/voice.h"
#include "tests/support/tiny_song.h"

namespace {

constexpr uint8_t C4 = 49;

NoteCell Cell(uint8_t note, uint8_t instrument, uint8_t volumeColumn, uint8_t effect, uint8_t param) {
  return {note, instrument, volumeColumn, effect, param};
}

// A one-channel song: a C-4 of instrument 1 on row 0 with the given effect, the next row `next`.
struct OneChannel {
  explicit OneChannel(NoteCell first, NoteCell next = {}, int speed = 6, bool linear = true)
      : tiny(2, 64, linear) {
    tiny.AddInstrument();
    tiny.Cell(0, 0) = first;
    tiny.Cell(1, 0) = next;
    tiny.song.defaultSpeed = static_cast<int16_t>(speed);
  }
  // The value of `field` after each of the first `ticks` ticks.
  std::vector<int32_t> Trace(int ticks, const std::function<int32_t()>& field) {
    tiny.Start();
    std::vector<int32_t> values;
    for (int tick = 0; tick < ticks; ++tick) {
      tiny.Tick();
      values.push_back(field());
    }
    return values;
  }
  TinySong tiny;
};

// Reads channel 0 of whatever Started() returns, so it only makes sense once the song under test
// has been started: inside a Trace callback or after tiny.Start().
const Channel& Ch0() { return Started().channels[0]; }

}  // namespace

// Param 0x37 cycles base, +3 and +7 semitones, one step per tick. On the linear scale a semitone
// is 64 period units, so 3 × 64 = 192 and 7 × 64 = 448. Tick 3 starts the cycle again at 0.
TEST(TickEffects, ArpeggioRaisesByItsNibbles) {
  OneChannel song(Cell(C4, 1, 0, EffectArpeggio, 0x37));
  EXPECT_EQ(song.Trace(6, [] { return Ch0().periodDelta; }), (std::vector<int32_t>{0, 192, 448, 0, 192, 448}));
}

// EE1 on channel 1 doubles row 0 to 12 ticks. The expected deltas keep the same 0, 192, 448 cycle
// through the delayed ticks rather than holding or restarting.
TEST(TickEffects, ArpeggioKeepsCyclingThroughAPatternDelay) {
  OneChannel song(Cell(C4, 1, 0, EffectArpeggio, 0x37));
  song.tiny.Cell(0, 1) = Cell(0, 0, 0, EffectExtended, 0xE1);
  EXPECT_EQ(song.Trace(12, [] { return Ch0().periodDelta; }),
            (std::vector<int32_t>{0, 192, 448, 0, 192, 448, 0, 192, 448, 0, 192, 448}));
}

// With the last argument false the song uses the period table. The offsets are the table's
// differences between notes three and seven apart, not multiples of 64.
TEST(TickEffects, ArpeggioOnThePeriodTable) {
  OneChannel song(Cell(C4, 1, 0, EffectArpeggio, 0x37), {}, 6, false);
  const int32_t up3 = TablePeriod(51, 0) - TablePeriod(48, 0);
  const int32_t up7 = TablePeriod(55, 0) - TablePeriod(48, 0);
  EXPECT_LT(up3, 0);  // a smaller period: the pitch rises here too
  EXPECT_EQ(song.Trace(3, [] { return Ch0().periodDelta; }), (std::vector<int32_t>{0, up3, up7}));
}

// The cell has no note, so the period is set to 100 directly after Start and before the first
// Tick. Tick 0 leaves it alone, and tick 1 would go below 56 but stops there. Downward, each later
// tick adds 0xFF × 4 = 1020 with no ceiling in sight: 4608, 5628, 6648, 7668.
TEST(TickEffects, PortamentoUpStopsAt56AndDownKeepsGoing) {
  OneChannel up(Cell(0, 0, 0, EffectPortamentoUp, 0xFF));
  up.tiny.Start();
  Started().channels[0].period = 100;
  std::vector<int32_t> periods;
  for (int tick = 0; tick < 3; ++tick) {
    up.tiny.Tick();
    periods.push_back(Ch0().period);
  }
  EXPECT_EQ(periods, (std::vector<int32_t>{100, 56, 56}));

  OneChannel down(Cell(C4, 1, 0, EffectPortamentoDown, 0xFF));
  EXPECT_EQ(down.Trace(4, [] { return Ch0().period; }), (std::vector<int32_t>{4608, 5628, 6648, 7668}));
}

TEST(TickEffects, VibratoAdvancesOnlyOnLaterTicks) {
  // Speed 8, depth 15 at song speed 4: phases 0, 0, 8, 16 on ticks 0..3; the next row starts at 24.
  OneChannel song(Cell(C4, 1, 0, EffectVibrato, 0x8F), Cell(0, 0, 0, EffectVibrato, 0x00), 4);
  // The fifth value is tick 0 of row 1, whose vibrato param 0x00 keeps the depth and speed. The
  // position reaches 24 after the three later ticks of row 0, at 8 per tick.
  EXPECT_EQ(song.Trace(5, [] { return Ch0().periodDelta; }), (std::vector<int32_t>{0, 0, -84, -116, -84}));
  EXPECT_EQ(Ch0().vibratoPosition, 24);
}

// The volume column 0x30 starts the note at 32. Param 0x23 has both nibbles set; the high one
// wins, so each later tick adds 2, up to 42 on tick 5.
TEST(TickEffects, VolumeSlideHighNibbleWins) {
  OneChannel song(Cell(C4, 1, 0x30, EffectVolumeSlide, 0x23));
  EXPECT_EQ(song.Trace(6, [] { return Ch0().volume; }), (std::vector<int32_t>{32, 34, 36, 38, 40, 42}));
}

// For each case, the trigger flag and the volume are read after every tick of one row, with the
// row as long as the speed. E93 retriggers on ticks 0 and 3. Multi-retrigger 0x23 retriggers every
// 3 ticks and takes 2 off the volume each time: 48, 46, 44.
TEST(TickEffects, RetriggersOnTheirTicks) {
  struct Case { NoteCell cell; int speed; std::vector<int32_t> triggers, volumes; };
  const Case cases[] = {
      {Cell(C4, 1, 0, EffectExtended, 0x93), 6, {1, 0, 0, 1, 0, 0}, {64, 64, 64, 64, 64, 64}},
      {Cell(C4, 1, 0x40, EffectMultiRetrigger, 0x23), 9,
       {1, 0, 0, 1, 0, 0, 1, 0, 0}, {48, 48, 48, 46, 46, 46, 44, 44, 44}},
  };
  for (const Case& c : cases) {
    OneChannel song(c.cell, {}, c.speed);
    std::vector<int32_t> volumes;
    const auto triggers = song.Trace(c.speed, [&volumes] {
      volumes.push_back(Ch0().volume);
      return (Ch0().updateFlags & TriggerNote) ? 1 : 0;
    });
    EXPECT_EQ(triggers, c.triggers);
    EXPECT_EQ(volumes, c.volumes);
  }
}

// Speed 2 with retrigger interval 1 means tick 1 retriggers once. Index 1 of the trace is that
// volume, and the rows of the table give it per change code.
TEST(TickEffects, MultiRetriggerVolumeChanges) {
  // Volume after one retrigger, by change code 0..15, from volumes 30, 60 and 3 (clamped to 0..64).
  struct Case { int32_t start; int32_t after[16]; };
  const Case cases[] = {
      {30, {30, 29, 28, 26, 22, 14, 20, 15, 30, 31, 32, 34, 38, 46, 45, 60}},
      {60, {60, 59, 58, 56, 52, 44, 40, 30, 60, 61, 62, 64, 64, 64, 64, 64}},
      {3, {3, 2, 1, 0, 0, 0, 2, 1, 3, 4, 5, 7, 11, 19, 4, 6}},
  };
  for (const Case& c : cases) {
    for (int code = 0; code < 16; ++code) {
      // The volume column 0x10 + start sets the starting volume, and code << 4 | 1 puts the change
      // code in the high nibble.
      OneChannel song(Cell(C4, 1, static_cast<uint8_t>(0x10 + c.start), EffectMultiRetrigger,
                           static_cast<uint8_t>(code << 4 | 1)), {}, 2);
      EXPECT_EQ(song.Trace(2, [] { return Ch0().volume; })[1], c.after[code]) << "code " << code << " from " << c.start;
    }
  }
}

// C0 leaves the volume at 64 in this table, and C9 never fires within a 6-tick row. C3 zeroes the
// volume from tick 3 on.
TEST(TickEffects, NoteCutOnlyOnItsTick) {
  struct Case { uint8_t param; std::vector<int32_t> volumes; };
  const Case cases[] = {
      {0xC0, {64, 64, 64, 64, 64, 64}}, {0xC9, {64, 64, 64, 64, 64, 64}}, {0xC3, {64, 64, 64, 0, 0, 0}}};
  for (const Case& c : cases) {
    OneChannel song(Cell(C4, 1, 0, EffectExtended, c.param));
    EXPECT_EQ(song.Trace(6, [] { return Ch0().volume; }), c.volumes) << std::hex << int{c.param};
  }
}

// D2 holds the note back, so ticks 0 and 1 have no update flags and tick 2 carries the trigger.
// The volume column 0x30 gives volume 32, which becomes final volume 63.
TEST(TickEffects, NoteDelayStartsTheNoteOnItsTick) {
  OneChannel song(Cell(C4, 1, 0x30, EffectExtended, 0xD2));
  const auto flags = song.Trace(6, [] { return int32_t{Ch0().updateFlags}; });
  // The channel had no pitch before the delayed note: a zero period leaves the frequency alone.
  const std::vector<int32_t> expected = {0, 0,
                                         TriggerNote | UpdateFrequency | UpdateVolume | UpdatePanning,
                                         UpdateFrequency, UpdateFrequency, UpdateFrequency};
  EXPECT_EQ(flags, expected);
  EXPECT_EQ(Ch0().volume, 32);
  EXPECT_EQ(Ch0().voice->finalVolume, 63);
}

// Param 0x05 takes 5 off the global volume on each later tick, ending at 39. Channel 0 has no
// volume update during the row, so its voice still holds the 127 computed at global 64. Channel
// 1's slide 0x00 gets it the new global each tick. One more Tick, the first of row 1, brings
// channel 0 to global 39.
TEST(TickEffects, GlobalVolumeSlideIsHeardAtTheNextVolumeUpdate) {
  OneChannel song(Cell(C4, 1, 0, EffectGlobalVolumeSlide, 0x05));
  song.tiny.Cell(0, 1) = Cell(C4, 1, 0, EffectVolumeSlide, 0x00);  // a channel with volume activity
  const auto global = song.Trace(6, [&song] { return song.tiny.replayer.globalVolume; });
  EXPECT_EQ(global, (std::vector<int32_t>{64, 59, 54, 49, 44, 39}));
  EXPECT_EQ(Started().channels[0].voice->finalVolume, 127);
  EXPECT_EQ(Started().channels[1].voice->finalVolume, FinalVolume(Started().channels[1], 39));
  song.tiny.Tick();
  EXPECT_EQ(Started().channels[0].voice->finalVolume, FinalVolume(Started().channels[0], 39));
}

// The effect slide 0xF0 on row 1 stops at 255. The volume-column slide 0xEF adds 15 on every tick
// of row 1, including its first, so the channel panning runs past the range (265, 280, 295). Only
// the voice's final panning is clamped, to 255.
TEST(TickEffects, PanningSlideClampsButTheVolumeColumnDoesNot) {
  OneChannel effect(Cell(C4, 1, 0xCF, EffectSetPanning, 250), Cell(0, 0, 0, EffectPanningSlide, 0xF0));
  EXPECT_EQ(effect.Trace(8, [] { return Ch0().panning; }).back(), 255);

  OneChannel column(Cell(C4, 1, 0, EffectSetPanning, 250), Cell(0, 0, 0xEF, 0, 0));
  const auto panning = column.Trace(9, [] { return Ch0().panning; });
  EXPECT_EQ(std::vector<int32_t>(panning.begin() + 6, panning.end()), (std::vector<int32_t>{265, 280, 295}));
  EXPECT_EQ(Ch0().voice->finalPanning, 255);
}

// 0x21 gives 3 ticks on and 2 off: ticks 0–2 at 0, 3–4 at −64, 5–7 at 0, 8 at −64. The 0x00 params
// on rows 1 and 2 keep the setting, so the on/off count carries across row boundaries.
TEST(TickEffects, TremorRunsAcrossRows) {
  OneChannel song(Cell(C4, 1, 0, EffectTremor, 0x21), Cell(0, 0, 0, EffectTremor, 0x00), 3);
  song.tiny.Cell(2, 0) = Cell(0, 0, 0, EffectTremor, 0x00);
  EXPECT_EQ(song.Trace(9, [] { return Ch0().volumeDelta; }),
            (std::vector<int32_t>{0, 0, 0, -64, -64, 0, 0, 0, -64}));
}

TEST(TickEffects, TremoloLimitsTheVolume) {
  OneChannel song(Cell(C4, 1, 0x4C, EffectTremolo, 0x8F));  // volume 60
  const auto deltas = song.Trace(4, [] { return Ch0().volumeDelta; });
  EXPECT_EQ(deltas, (std::vector<int32_t>{0, 0, 4, 4}));  // phase 0, then 8 and 16: limited to +4
}
