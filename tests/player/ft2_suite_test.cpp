// The tracker's own playback tests (corpus ft2suite), played with the ft2 profile. Most put the
// player's rendition on the left and the tracker's recording on the right: the two halves are
// compared level-free, window by window, in loudness and pitch, and by the stricter distances over
// the whole render (MeasureChannelDistance), where one loud window that differs weighs by how loud
// it is. The recordings were mixed without interpolation, so these modules are rendered with
// nearest-frame reading: a noise burst or a sample crawling at a few frames a tick then has the
// recording's loudness from window to window (envretrig, NoteLimit, lowest). The others are
// cancellation tests (a mix that must stay near silent), spoken row orders, an embedded reference
// render, or hold their panning in a way only a per-tick check can see; each gets a check of its
// own. Only the first pass through the order list counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "pelvoxa/pelvoxa.h"
#include "player/replay/effects.h"
#include "player/replay/periods.h"
#include "player/replay/replayer.h"
#include "player/replay/sequencer.h"
#include "tests/support/channel_compare.h"

namespace {

const std::string SuiteDir = std::string(PELVOXA_CORPUS_DIR) + "/ft2suite/";

enum class Judge {
  LeftRight,  // left = player, right = the tracker's recording (or, for [=], a second rendition)
  Silent,     // the channels cancel: the mix stays near silent against one channel alone
  Own,        // a check of its own (OwnChecks below)
};

struct Module {
  const char* file;
  Judge judge;
  double loudnessMiss = 0.05;  // largest share of loud windows whose levels may differ
  double pitchMiss = 0.05;     // largest share of pitched windows whose pitches may differ
  double pitchCents = 60;      // pitch tolerance
  double fromSeconds = 0;      // judged from here
  double seconds = 0;          // rendered this long; 0: to the end of the first pass
  const char* note = "";       // why a row departs from the defaults
  bool knownDifference = false;  // still differs: the shares are bounds against getting worse
  // The stricter distances (ChannelDistance): loudness, and pitch where enough windows have one.
  double loudnessDistance = 0.10;
  double pitchGap = 0.05;
};

// A bound that no render can break: the measure is left unjudged (the row's note says why).
constexpr double NotJudged = 1e9;

// One row per module. Shares above the default are the ones the module still shows, with the reason.
const Module Modules[] = {
    {"3xx-no-old-samp-noft.xm", Judge::LeftRight},
    {"3xx-no-old-samp.xm", Judge::LeftRight},
    {"ArpSlide.xm", Judge::LeftRight},
    {"ArpSlide_old.xm", Judge::LeftRight},
    {"ArpeggioClamp.xm", Judge::LeftRight},
    {"ArpeggioClamp_old.xm", Judge::LeftRight},
    {"BidiPrecision.xm", Judge::Own, 0, 0, 0, 0, 0, "a steady residue: the mix's level never drifts"},
    {"DelayCombination.xm", Judge::Own, 0, 0, 0, 0, 0, "meant to be silent from the start"},
    {"E90.xm", Judge::Silent},
    {"EnvLoops.xm", Judge::LeftRight},
    {"FT2PanLaw.xm", Judge::Own, 0, 0, 0, 0, 0, "compared with the tracker's render embedded in samples 2 and 3"},
    {"FineVol-LinkMem.xm", Judge::Silent},
    {"FreqWraparound.xm", Judge::LeftRight},
    {"Glissando.xm", Judge::Own, 0, 0, 0, 0, 0,
     "few of its windows have a steady pitch on both sides: judged left against right, and its heard "
     "pitch checked per tick to move in semitones"},
    {"KeyOff2.xm", Judge::LeftRight},
    {"NoteLimit.xm", Judge::LeftRight},
    {"NoteOff.xm", Judge::LeftRight},
    {"NoteOff2.xm", Judge::LeftRight},
    {"NoteOffFadeNoEnv.xm", Judge::LeftRight},
    {"NoteOffInstrChange.xm", Judge::LeftRight},
    {"Off-Porta.xm", Judge::LeftRight},
    {"OffDelay.xm", Judge::LeftRight},
    {"PanMemory.xm", Judge::Own, 0, 0, 0, 0, 0, "every note ends up on the right"},
    {"PanMemory2.xm", Judge::Silent},
    {"PanSlideMem.xm", Judge::Silent},
    {"PanSlideZero.xm", Judge::Own, 0, 0, 0, 0, 0,
     "its cancellation needs the tracker's absolute output level; the panning is checked per tick"},
    {"PatLoop-Break.xm", Judge::Own, 0, 0, 0, 0, 0, "a spoken row order"},
    {"PatLoop-Infinite.xm", Judge::LeftRight, 0.05, 0.05, 60, 0, 10,
     "loops for ever: judged over its first 10 s, before the recording's own loop drifts away"},
    {"PatLoop-Nested.xm", Judge::LeftRight, 0.05, 1.0, 60, 0, 0,
     "the tracker renders it differently from run to run (the module's notes): its loudness is "
     "judged, its note order not",
     true, 0.10, NotJudged},
    {"PatLoop-Overflow.xm", Judge::Own, 0, 0, 0, 0, 0, "a spoken row order"},
    {"PatLoop-Weird.xm", Judge::Own, 0, 0, 0, 0, 0, "a spoken row order"},
    {"PatternDelay-NoteDelay.xm", Judge::LeftRight},
    {"PatternDelaysRetrig.xm", Judge::LeftRight},
    {"Pickup.xm", Judge::LeftRight},
    {"Porta-LinkMem_old.xm", Judge::LeftRight},
    {"Porta-Pickup.xm", Judge::LeftRight},
    {"PortaJustStoppedNote.xm", Judge::LeftRight},
    {"PortaResetDirection.xm", Judge::Silent},
    {"RetrigTick0.xm", Judge::LeftRight},
    {"SampleChange.xm", Judge::LeftRight},
    {"SetEnvPos.xm", Judge::Silent},
    {"TonePortamentoMemory.xm", Judge::LeftRight},
    {"TremoloWaveforms.xm", Judge::LeftRight},
    {"Tremor.xm", Judge::LeftRight},
    {"TremorRecover.xm", Judge::LeftRight},
    {"VibratoCombinations.xm", Judge::LeftRight},
    {"VibratoWaveforms.xm", Judge::LeftRight},
    {"VolColDelay.xm", Judge::LeftRight},
    {"delay2.xm", Judge::LeftRight},
    {"delay3.xm", Judge::LeftRight},
    {"envretrig.xm", Judge::LeftRight},
    {"finetune.xm", Judge::LeftRight},
    {"keyoff+instr.xm", Judge::LeftRight},
    {"lowest.xm", Judge::LeftRight},
    {"porta-delay.xm", Judge::LeftRight},
    {"porta-offset.xm", Judge::LeftRight},
};

struct Loaded {
  SongPtr song;
  std::string error;
};

Loaded Load(const std::string& file) {
  SongLoadReport report;
  Loaded loaded;
  loaded.song.reset(LoadSongFromFile(SuiteDir + file, &report));
  loaded.error = report.error;
  return loaded;
}

// The first pass (or the first seconds) under the tracker's rules, channels muted by the mask.
std::vector<int16_t> RenderFt2(const Song* song, double seconds, uint64_t muted = 0,
                               Interpolation interpolation = Interpolation::Linear) {
  Player player;
  PlayerSettings settings;
  settings.profile = PlaybackProfile::Ft2;
  settings.interpolation = interpolation;
  EXPECT_TRUE(player.SetSettings(settings));
  player.SetMutedChannels(muted);
  const int64_t frames = seconds > 0 ? static_cast<int64_t>(seconds * MixRate) : RenderUntilEnd;
  std::vector<int16_t> pcm;
  player.Render(song, frames, [&pcm](const int16_t* block, int32_t count) {
    pcm.insert(pcm.end(), block, block + 2 * count);
    return true;
  });
  return pcm;
}

std::vector<int16_t> From(const std::vector<int16_t>& pcm, double seconds) {
  const auto skip = std::min(pcm.size(), static_cast<size_t>(seconds * MixRate) * 2);
  return std::vector<int16_t>(pcm.begin() + static_cast<std::ptrdiff_t>(skip), pcm.end());
}

// Pitch is judged only where enough windows have one on both sides.
constexpr int MinPitchWindows = 10;

void JudgeLeftRight(const Module& m, const Song* song) {
  const std::vector<int16_t> pcm = From(RenderFt2(song, m.seconds, 0, Interpolation::Nearest), m.fromSeconds);
  CompareOptions options;
  options.pitchToleranceCents = m.pitchCents;
  const ChannelComparison c = CompareChannels(pcm, options);
  const ChannelDistance d = MeasureChannelDistance(pcm, options);
  std::printf("%-26s loudness %5.1f%% of %4d, pitch %5.1f%% of %4d; distance %.3f, pitch gap %.3f of %4d%s\n", m.file,
              100 * c.LoudnessMissShare(), c.loudWindows, 100 * c.PitchMissShare(), c.pitchWindows, d.loudness, d.pitch,
              d.pitchWindows, m.knownDifference ? "  (known difference)" : "");
  ASSERT_GT(c.loudWindows, 10) << "nothing to compare";
  EXPECT_LE(c.LoudnessMissShare(), m.loudnessMiss) << Describe(c, options) << "; " << m.note;
  if (c.pitchWindows >= MinPitchWindows) {
    EXPECT_LE(c.PitchMissShare(), m.pitchMiss) << Describe(c, options);
  }
  EXPECT_LE(d.loudness, m.loudnessDistance) << Describe(d, options) << "; " << m.note;
  if (d.pitchWindows >= MinPitchWindows) {
    EXPECT_LE(d.pitch, m.pitchGap) << Describe(d, options) << "; " << m.note;
  }
}

// The mix's windows against the loudest of channel 0 alone. The tracker ramps a note's start and a
// restored instrument panning over 5 ms but a panning or volume command over a whole tick, so a pair
// of channels that reach the same gains by different commands cancel only once the tick is over: a
// window at such a change may stand out, the rest stay near silent.
void JudgeSilent(const Module& m, const Song* song) {
  const std::vector<int16_t> mix = RenderFt2(song, m.seconds);
  const std::vector<int16_t> alone = RenderFt2(song, m.seconds, ~uint64_t{1});
  const double aloneDb = PeakWindowDbfs(alone);
  const std::vector<double> levels = WindowLevelsDbfs(mix);
  const auto loud = std::count_if(levels.begin(), levels.end(), [&](double db) { return db - aloneDb >= -25; });
  const double loudShare = levels.empty() ? 1.0 : static_cast<double>(loud) / static_cast<double>(levels.size());
  std::printf("%-26s residue %6.1f dB at its peak against channel 0 alone, %4.1f%% of %zu windows above -25 dB\n",
              m.file, PeakWindowDbfs(mix) - aloneDb, 100 * loudShare, levels.size());
  EXPECT_LT(aloneDb, -3) << "channel 0 plays nothing: nothing cancels";
  EXPECT_LE(loudShare, 0.05) << "the cancelling channels do not cancel";
}

// ---- Checks of their own ----

// Steps the replayer with the tracker's rules, tick by tick.
struct Stepper {
  explicit Stepper(const Song* song) : replayer(std::make_unique<Replayer>()) {
    replayer->flags = FlagsOf(PlaybackProfile::Ft2);
    ResetReplayer(*replayer, song);
  }
  // One tick; returns the instruments (one-based) whose notes started on it.
  std::vector<int> Tick() {
    SongTick(*replayer);
    std::vector<int> started;
    for (int c = 0; c < replayer->song->channelCount; ++c) {
      const Channel& channel = replayer->channels[c];
      if (channel.updateFlags & TriggerNote) started.push_back(channel.instrument + 1);
    }
    return started;
  }
  std::unique_ptr<Replayer> replayer;
};

// The instruments started over the first ticks, in order.
std::vector<int> StartedInstruments(const Song* song, int ticks) {
  Stepper stepper(song);
  std::vector<int> order;
  for (int t = 0; t < ticks; ++t) {
    for (const int instrument : stepper.Tick()) order.push_back(instrument);
  }
  return order;
}

// (order position, row) of each row start over the first ticks.
std::vector<std::pair<int, int>> RowOrder(const Song* song, int ticks) {
  Stepper stepper(song);
  std::vector<std::pair<int, int>> rows;
  for (int t = 0; t < ticks; ++t) {
    const bool rowStart = stepper.replayer->tick == 0;
    stepper.Tick();
    if (rowStart) rows.emplace_back(stepper.replayer->orderPosition, stepper.replayer->row);
  }
  return rows;
}

bool Follows(const std::vector<std::pair<int, int>>& rows, std::pair<int, int> from, std::pair<int, int> to) {
  for (size_t i = 0; i + 1 < rows.size(); ++i) {
    if (rows[i] == from && rows[i + 1] == to) return true;
  }
  return false;
}

// Each instrument says its own number: "1 4 2", "1 4 2", then "3 4 2" for ever (its instrument names).
void CheckPatLoopWeird(const Song* song) {
  const std::vector<int> spoken = StartedInstruments(song, 12 * song->defaultSpeed);
  EXPECT_EQ(spoken, (std::vector<int>{1, 4, 2, 1, 4, 2, 3, 4, 2, 3, 4, 2}));
}

// After its loop, pattern 1 starts at the loop row 3, which it lacks; playback falls through to the
// next order position and "success" (instrument 1) plays again, never "fail" (instrument 2).
void CheckPatLoopOverflow(const Song* song) {
  const std::vector<int> spoken = StartedInstruments(song, 16 * song->defaultSpeed);
  EXPECT_EQ(std::count(spoken.begin(), spoken.end(), 2), 0);
  EXPECT_GE(std::count(spoken.begin(), spoken.end(), 1), 2);
}

// E60 in pattern 0 sets row 12; E62 in pattern 1 jumps back to it there, and once pattern 1 ends the
// next pattern starts at that row too.
void CheckPatLoopBreak(const Song* song) {
  const auto rows = RowOrder(song, 60 * song->defaultSpeed);
  EXPECT_TRUE(Follows(rows, {1, 3}, {1, 12}));
  EXPECT_TRUE(Follows(rows, {1, 15}, {0, 12}));
}

// Both channels' notes end up panned right: the left side stays far quieter than the right.
void CheckPanMemory(const Song* song) {
  const std::vector<int16_t> pcm = RenderFt2(song, 0);
  std::vector<int16_t> left, right;
  for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
    left.push_back(pcm[i]);
    left.push_back(pcm[i]);
    right.push_back(pcm[i + 1]);
    right.push_back(pcm[i + 1]);
  }
  std::printf("%-26s left %.1f dB, right %.1f dB\n", "PanMemory.xm", RmsDbfs(left), RmsDbfs(right));
  EXPECT_LT(RmsDbfs(left), RmsDbfs(right) - 10);
}

// Channel 0's panning per tick, each row starting from the sample's 128: L0 pans hard left from
// tick 1 on, R0 does nothing, L0 beside P50 gives 0 and then 5 on every tick (the volume column runs
// first), and P05 slides left from 128.
void CheckPanSlideZero(const Song* song) {
  Stepper stepper(song);
  std::vector<int> panning;
  for (int t = 0; t < 4 * song->defaultSpeed; ++t) {
    stepper.Tick();
    panning.push_back(stepper.replayer->channels[0].panning);
  }
  EXPECT_EQ(panning, (std::vector<int>{128, 0, 0, 0, 128, 128, 128, 128, 128, 5, 5, 5, 128, 123, 118, 113}));
}

// The mix of a ping-pong loop and its inverted, unrolled copy keeps one steady level: exact loop
// timing never drifts into a beat.
void CheckBidiPrecision(const Song* song) {
  const std::vector<int16_t> pcm = RenderFt2(song, 0);
  const ChannelComparison c = CompareChannels(pcm);
  std::vector<double> levels;
  for (size_t w = 1; w < c.measures.size(); ++w) levels.push_back(c.measures[w].db[0]);
  ASSERT_FALSE(levels.empty());
  const auto [low, high] = std::minmax_element(levels.begin(), levels.end());
  std::printf("%-26s residue between %.1f and %.1f dB\n", "BidiPrecision.xm", *low, *high);
  EXPECT_LT(*high - *low, 3.0);
}

void CheckDelayCombination(const Song* song) {
  EXPECT_LT(PeakWindowDbfs(RenderFt2(song, 0)), -60);
}

// Samples 2 and 3 hold the tracker's own render, left and right.
void CheckPanLaw(const Song* song) {
  const std::vector<int16_t> pcm = RenderFt2(song, 0);
  const Sample& left = *song->instruments[1].samples[0];
  const Sample& right = *song->instruments[2].samples[0];
  for (int side = 0; side < 2; ++side) {
    const Sample& reference = side == 0 ? left : right;
    const size_t frames = std::min<size_t>(pcm.size() / 2, reference.length);
    std::vector<int16_t> pair;
    for (size_t i = 0; i < frames; ++i) {
      pair.push_back(pcm[2 * i + static_cast<size_t>(side)]);
      pair.push_back(reference.data[i]);
    }
    const ChannelComparison c = CompareChannels(pair);
    std::printf("%-26s side %d: loudness %.1f%% of %d\n", "FT2PanLaw.xm", side, 100 * c.LoudnessMissShare(), c.loudWindows);
    EXPECT_LE(c.LoudnessMissShare(), 0.05) << "side " << side << ": " << Describe(c);
  }
}

// Left against right, and on every tick of channel 0's slides (E31 is on throughout) the heard
// period is a whole semitone at the sample's finetune.
void CheckGlissando(const Module& m, const Song* song) {
  Module leftRight = m;
  leftRight.judge = Judge::LeftRight;
  leftRight.loudnessMiss = 0.05;
  leftRight.pitchMiss = 0.05;
  leftRight.pitchCents = 25;  // semitone steps against a smooth slide differ by up to 50 cents
  JudgeLeftRight(leftRight, song);
  Stepper stepper(song);
  int sliding = 0;
  for (int t = 0; t < 200 * song->defaultSpeed; ++t) {
    stepper.Tick();
    const Channel& channel = stepper.replayer->channels[0];
    if (channel.lastEffect != EffectTonePortamento || !channel.glissando) continue;
    ++sliding;
    const int32_t heard = channel.period - channel.periodDelta;
    bool onSemitone = false;
    for (int32_t note = 0; note < NoteCount && !onSemitone; ++note) onSemitone = LinearPeriod(note, channel.finetune) == heard;
    ASSERT_TRUE(onSemitone) << "tick " << t << ": period " << heard;
  }
  EXPECT_GT(sliding, 100);
}

void JudgeOwn(const Module& m, const Song* song) {
  const std::string file = m.file;
  if (file == "Glissando.xm") return CheckGlissando(m, song);
  if (file == "PatLoop-Weird.xm") return CheckPatLoopWeird(song);
  if (file == "PatLoop-Overflow.xm") return CheckPatLoopOverflow(song);
  if (file == "PatLoop-Break.xm") return CheckPatLoopBreak(song);
  if (file == "PanMemory.xm") return CheckPanMemory(song);
  if (file == "PanSlideZero.xm") return CheckPanSlideZero(song);
  if (file == "BidiPrecision.xm") return CheckBidiPrecision(song);
  if (file == "DelayCombination.xm") return CheckDelayCombination(song);
  if (file == "FT2PanLaw.xm") return CheckPanLaw(song);
  ADD_FAILURE() << m.file << " has no check of its own";
}

// A module shows as its file name in test output.
void PrintTo(const Module& m, std::ostream* out) { *out << m.file; }

class Ft2Suite : public testing::TestWithParam<Module> {};

TEST_P(Ft2Suite, PlaysAsTheTrackerDid) {
  const Module& m = GetParam();
  const Loaded loaded = Load(m.file);
  ASSERT_TRUE(loaded.song) << m.file << ": " << loaded.error;
  switch (m.judge) {
    case Judge::LeftRight: return JudgeLeftRight(m, loaded.song.get());
    case Judge::Silent: return JudgeSilent(m, loaded.song.get());
    case Judge::Own: return JudgeOwn(m, loaded.song.get());
  }
}

std::string ModuleName(const testing::TestParamInfo<Module>& info) {
  std::string name = info.param.file;
  name = name.substr(0, name.size() - 3);
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Modules, Ft2Suite, testing::ValuesIn(Modules), ModuleName);

// The table names every module of the suite, once.
TEST(Ft2SuiteTable, NamesEveryModuleOnce) {
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(SuiteDir)) {
    if (entry.path().extension() == ".xm") files.insert(entry.path().filename().string());
  }
  std::set<std::string> named;
  for (const Module& m : Modules) EXPECT_TRUE(named.insert(m.file).second) << m.file << " named twice";
  EXPECT_EQ(named, files);
}

}  // namespace
