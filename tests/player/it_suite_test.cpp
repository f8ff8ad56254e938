// Impulse Tracker's own playback tests (corpus itsuite), played with each module's default profile,
// it. The [LR] and [=] modules put the player's rendition on the left and the tracker's recording or
// a second rendition on the right: the halves are compared level-free, window by window, in loudness
// and pitch. The [0] modules must cancel or stay silent; the others (spoken words, random swings,
// modules to be judged by ear, both channels centred) get a check of their own, and the file's
// compatibility switches are each shown pinned by a module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pelvoxa/pelvoxa.h"
#include "player/replay/it_state.h"
#include "player/replay/it_voices.h"
#include "player/replay/replayer.h"
#include "player/replay/sequencer.h"
#include "tests/support/channel_compare.h"
#include "tests/support/song_bytes.h"
#include "tests/support/suite_judge.h"
#include "tools/writers/it_writer.h"

namespace {

const std::string SuiteDir = std::string(PELVOXA_CORPUS_DIR) + "/itsuite/";

enum class Judge {
  LeftRight,  // left = player, right = the tracker's recording or a second rendition
  Silent,     // the channels cancel: the mix stays near silent against channel 0 alone
  Own,        // a check of its own (JudgeModule below)
};

struct Module {
  const char* file;
  Judge judge;
  LeftRightLimits limits{};
  const char* note = "";  // why a row departs from the defaults
};

const Module Modules[] = {
    {"Autovibrato-Reset.it", Judge::LeftRight},
    {"Bidi-Loops.it",
     Judge::Own,
     {},
     "both channels centred: each soloed, the forward and the ping-pong loop must stay in tune"},
    {"CarryNNA.it", Judge::LeftRight},
    {"DoubleSlide.it", Judge::LeftRight},
    {"EnvLoopEscape.it", Judge::LeftRight},
    {"EnvLoops.it", Judge::LeftRight},
    {"Fade-Porta.it", Judge::LeftRight},
    {"FilterEnvReset.it", Judge::LeftRight},
    {"FilterPortaSmpChange.it",
     Judge::Own,
     {},
     "cancels apart from one window at each of four note starts (a filtered note's first milliseconds against the "
     "recording's): 6 % of the windows"},
    {"FilterResetPatDelay.it", Judge::Silent},
    {"FineVolColSlide.it", Judge::LeftRight},
    {"GlobalVolFirstTick.it",
     Judge::Own,
     {},
     "row 1 replays the recording of row 0 on the same channel: the two rows compared"},
    {"GlobalVolume-Macro.it",
     Judge::Own,
     {},
     "judged on rows 0-10 and 15-23 of each pattern: on rows 11-14 Vxx scales the recording a second time (the "
     "tracker heard it once while recording), and rows 24-35 play random volume"},
    {"InitialNoteMemory.it", Judge::Silent},
    {"InstrumentNumberChange.it", Judge::LeftRight},
    {"LinearSlides.it", Judge::LeftRight},
    {"LoopBreak.it", Judge::LeftRight},
    {"LoopStartAfterPatternEnd.it", Judge::Own, {}, "spoken \"success\" or \"fail\": the notes played are counted"},
    {"MacroExtendedParam.it", Judge::Silent},
    {"NoMap.it", Judge::LeftRight},
    {"NoMapEffects.it",
     Judge::Own,
     {},
     "a left/right comparison would accept the wrong B00 on row 0: the rows played are checked"},
    {"NoSlide.it", Judge::LeftRight},
    {"NoteFade-InsMode.it", Judge::Own, {}, "one centred channel: the fade-out's course is checked"},
    {"NoteOffInstr.it", Judge::Silent},
    {"Off-Porta.it", Judge::LeftRight},
    {"PanReset.it", Judge::Silent},
    {"PanbrelloHold.it",
     Judge::Own,
     {},
     "the test channel pans, the recording is centred: they cancel in the mono sum"},
    {"PatternDelay-NoteDelay.it", Judge::LeftRight},
    {"PatternDelays.it", Judge::LeftRight},
    {"PitchPanReset.it", Judge::Silent},
    {"PortaCutCompat.it", Judge::LeftRight},
    {"PortaInsNum.it", Judge::LeftRight},
    {"PortaJustStoppedNote.it", Judge::LeftRight},
    {"PortaReset.it", Judge::Own, {}, "both channels centred: each soloed and compared"},
    {"PortaResetAfterRetrigger.it", Judge::Silent},
    {"PortaSample.it", Judge::LeftRight},
    {"RandomPan.it", Judge::Own, {}, "random by nature: each instrument's notes must land in several places"},
    {"ResetEnvNoteOffOldFx2.it", Judge::LeftRight},
    {"SampleSustainAfterPorta.it", Judge::LeftRight},
    {"SampleSustainAfterPortaCompatGxx.it", Judge::LeftRight},
    {"SlideDelay.it", Judge::Silent},
    {"StoppedInstrSwap.it",
     Judge::Own,
     {},
     "its two samples are not exact opposites (a DC step of 256 between them): the residue stays 23 dB under the "
     "notes, judged at 20 dB"},
    {"SusAfterLoop.it", Judge::LeftRight},
    {"SwapNNA.it", Judge::Silent},
    {"VibratoDouble.it", Judge::LeftRight},
    {"Volume-Macro-Letters.it", Judge::Silent},
    {"cut-carry.it", Judge::LeftRight},
    {"dct_smp_note_test.it",
     Judge::Silent,
     {},
     "its notes ring on (new-note action continue) and pile up near full scale"},
    {"empty_sample_offset.it", Judge::LeftRight},
    {"extreme-filter-test-1.it", Judge::Own, {}, "one channel to be judged by ear: no clipping and no jumps"},
    {"filter-7F.it", Judge::LeftRight},
    {"filter-nna.it", Judge::LeftRight},
    {"filter-reset-envelope.it", Judge::Silent},
    {"filter-reset.it", Judge::LeftRight},
    {"flt-env-carry.it", Judge::LeftRight},
    {"fltmacro.it", Judge::LeftRight},
    {"freqreset-noins.it", Judge::LeftRight},
    {"globalvol-invalid.it", Judge::Own, {}, "must stay silent to the last value"},
    {"gxsmp.it", Judge::LeftRight},
    {"gxxtest.it", Judge::LeftRight},
    {"ins-oc.it", Judge::LeftRight},
    {"ins-xc.it",
     Judge::Own,
     {},
     "the recording is a sound card's, which differs from the tracker's rules in two places, left out: (1) rows "
     "41-47 and 57-63 of patterns 0 and 1, where the volume envelope has reached its final 0 and the note is "
     "silent by the rules (and in both peer players), hold a constant floor near -50 dBFS in the recording, the "
     "card's lowest volume step, not a note still decaying; (2) rows 16-31 of pattern 1, where instrument 2 carries "
     "its envelope under NNA cut: the card's driver ignores the carry and starts the envelope afresh, while the "
     "tracker's WAV writer, whose reading CarryNNA pins, carries the envelope that has run out (with the carry "
     "cleared in a copy of the file, the player matches the recording there). Measured row by row against the "
     "recording's levels"},
    {"ins-xx.it", Judge::LeftRight},
    {"macro-lastnote.it", Judge::Silent},
    {"noteoff2.it", Judge::LeftRight},
    {"porta-offset.it", Judge::LeftRight},
    {"retrig.it", Judge::LeftRight},
    {"scx.it", Judge::LeftRight},
    {"surround-pan.it", Judge::LeftRight},
    {"swing1.it", Judge::Own, {}, "one channel to be judged by ear: silent from row 2"},
    {"swing3.it", Judge::Own, {}, "random by nature: the note levels must spread"},
    {"swing5.it", Judge::Own, {}, "random by nature: levels spread around half of swing3's"},
    {"tickdelay.it", Judge::Own, {}, "the recording lasts 0.28 s, too few windows for the comparison's minimum"},
    {"tremolo.it", Judge::LeftRight},
    // Patterns 0 to 2: 96 rows of 6 ticks at 125 BPM.
    {"vibrato.it",
     Judge::LeftRight,
     {0.05, 0.05, 60, 40, 1.0, {0.0}, 96 * 6 * 2.5 / 125},
     "pattern 3 plays the random waveform (S33), which cannot match the recording"},
    {"vol-env-carry.it", Judge::LeftRight},
    {"weirdloop.it", Judge::Own, {}, "spoken numbers: the notes played are counted"},
    {"wnoteoff.it", Judge::LeftRight},
};

SongPtr Load(const std::string& file, SongLoadReport& report) {
  return SongPtr(LoadSongFromFile(SuiteDir + file, &report));
}

// ---- Checks of their own ----

// Steps the replayer under the rendering's rules, tick by tick, counting the frames the ticks last.
struct Stepper {
  Stepper(const Song* song, const Rendering& rendering) : replayer(std::make_unique<Replayer>()) {
    UseProfile(*replayer, rendering.profile);
    if (rendering.cleared != nullptr) replayer->flags.*rendering.cleared = false;
    ResetReplayer(*replayer, song);
  }
  // One tick; true when it started a row.
  bool Tick() {
    frames += ticked ? replayer->framesPerTick : 0;
    ticked = true;
    const bool rowStart = replayer->tick == 0;
    SongTick(*replayer);
    return rowStart;
  }
  // The instrument of the note channel 0 read on this row start; 0 for none.
  int NoteInstrument() const {
    const ImpulseTrackerChannel& channel = replayer->channels[0].impulseTracker;
    return (channel.cellMask & CellHasNote) && channel.note < 120 ? channel.instrument : 0;
  }
  std::unique_ptr<Replayer> replayer;
  int64_t frames = 0;  // where the last tick started
  bool ticked = false;
};

// The frame at which the song first reaches row `row` of order position `order`; -1 if it does not
// within a minute.
int64_t RowStartFrame(const Song* song, const Rendering& rendering, int order, int row) {
  Stepper stepper(song, rendering);
  while (stepper.frames < 60 * MixRate) {
    if (stepper.Tick() && stepper.replayer->orderPosition == order && stepper.replayer->row == row)
      return stepper.frames;
  }
  return -1;
}

// Channel `a` soloed on the left and channel `b` on the right, each the mono sum of its sides: how
// modules whose two channels are both centred are compared.
std::vector<int16_t> SoloPair(const Song* song, const Rendering& rendering, int a, int b) {
  const std::vector<int16_t> left = RenderModule(song, rendering, 0, ~(uint64_t{1} << a));
  const std::vector<int16_t> right = RenderModule(song, rendering, 0, ~(uint64_t{1} << b));
  std::vector<int16_t> pcm(std::min(left.size(), right.size()));
  for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
    pcm[i] = static_cast<int16_t>((left[i] + left[i + 1]) / 2);
    pcm[i + 1] = static_cast<int16_t>((right[i] + right[i + 1]) / 2);
  }
  return pcm;
}

// Frames [from, to) of a stereo render, as the left side, against frames [from2, ...) of the same
// length as the right: two passages of one channel compared.
std::vector<int16_t> PassagePair(const std::vector<int16_t>& pcm, int64_t from, int64_t to, int64_t from2) {
  std::vector<int16_t> out;
  for (int64_t f = 0; f < to - from; ++f) {
    const auto i = static_cast<size_t>(2 * (from + f)), j = static_cast<size_t>(2 * (from2 + f));
    if (j + 1 >= pcm.size()) break;
    out.push_back(static_cast<int16_t>((pcm[i] + pcm[i + 1]) / 2));
    out.push_back(static_cast<int16_t>((pcm[j] + pcm[j + 1]) / 2));
  }
  return out;
}

// The louder side's level of each window in [from, to) seconds.
std::vector<double> LevelsBetween(const std::vector<int16_t>& pcm, double from, double to) {
  const std::vector<double> levels = WindowLevelsDbfs(pcm);
  const auto first = static_cast<size_t>(std::lround(from / 0.02)),
             last = static_cast<size_t>(std::min(to / 0.02, 1e9));
  return {levels.begin() + static_cast<std::ptrdiff_t>(std::min(first, levels.size())),
          levels.begin() + static_cast<std::ptrdiff_t>(std::min(last, levels.size()))};
}

double Loudest(const std::vector<double>& levels) {
  return levels.empty() ? -200 : *std::max_element(levels.begin(), levels.end());
}

std::string Db(double db) {
  char text[16];
  std::snprintf(text, sizeof text, "%.1f dB", db);
  return text;
}

// The period in frames of a steady tone over `count` frames from `from` of one side of a stereo
// render: the shortest lag whose autocorrelation comes near the best, then refined over many periods,
// so that a period a fraction of a frame off shows.
double PeriodFrames(const std::vector<int16_t>& pcm, int side, int64_t from, int64_t count) {
  std::vector<double> x;
  for (int64_t f = from; f < from + count && static_cast<size_t>(2 * f + 1) < pcm.size(); ++f) {
    x.push_back(pcm[static_cast<size_t>(2 * f + side)]);
  }
  const auto correlation = [&x](size_t lag) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 0; i + lag < x.size(); ++i) {
      xy += x[i] * x[i + lag];
      xx += x[i] * x[i];
      yy += x[i + lag] * x[i + lag];
    }
    return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0;
  };
  const size_t longest = x.size() / 2;
  size_t period = 0;
  for (size_t lag = 8; lag < std::min<size_t>(longest, 1000) && period == 0; ++lag) {
    if (correlation(lag) > 0.9 && correlation(lag) >= correlation(lag + 1) && correlation(lag) >= correlation(lag - 1))
      period = lag;
  }
  if (period == 0) return 0;
  const size_t periods = longest / period - 1;
  size_t best = period * periods;
  for (size_t lag = best - period / 2; lag <= best + period / 2; ++lag) {
    if (correlation(lag) > correlation(best)) best = lag;
  }
  return static_cast<double>(best) / static_cast<double>(periods);
}

// The forward loop (channel 0) and the ping-pong loop (channel 1), soloed, play each note two
// octaves apart to within a few cents: a ping-pong loop a frame too long (its turn not early) would
// be some 55 cents flat.
Verdict CheckBidiLoopsInTune(const Song* song, const Rendering& rendering) {
  const std::vector<int16_t> pcm = SoloPair(song, rendering, 0, 1);
  const auto row = static_cast<int64_t>(song->defaultSpeed * 2.5 / song->defaultBpm * MixRate);
  std::string text;
  bool passes = true;
  for (int note = 0; note < 3; ++note) {
    const int64_t from = 2 * note * row + row / 4;
    const double left = PeriodFrames(pcm, 0, from, row), right = PeriodFrames(pcm, 1, from, row);
    const double cents = left > 0 && right > 0 ? 1200 * std::log2(left / right) : 0;
    const double off = cents - 1200 * std::round(cents / 1200);
    char line[96];
    std::snprintf(line, sizeof line, "%snote %d: periods %.2f and %.2f frames, %+.1f cents", note ? "; " : "", note,
                  left, right, off);
    text += line;
    passes = passes && left > 0 && right > 0 && std::abs(off) < 8;
  }
  return {passes, text};
}

// The two sides summed to mono, per 20 ms window, in dB of full scale.
std::vector<double> MonoLevelsDbfs(const std::vector<int16_t>& pcm) {
  std::vector<int16_t> mono;
  mono.reserve(pcm.size());
  for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
    const auto sum = static_cast<int16_t>((pcm[i] + pcm[i + 1]) / 2);
    mono.push_back(sum);
    mono.push_back(sum);
  }
  return WindowLevelsDbfs(mono);
}

// The mix against channel 0 alone, as the cancelling modules are judged, with a residue and a share
// of windows of the module's own; `mono` sums the sides first, for a test channel that pans while the
// recording stays centred (a linear panning keeps the sum of the sides as it is).
Verdict CancelsWithin(const Song* song, const Rendering& rendering, double residueDb, double share, bool mono) {
  const std::vector<int16_t> mix = RenderModule(song, rendering, 0);
  const std::vector<int16_t> alone = RenderModule(song, rendering, 0, ~uint64_t{1});
  const std::vector<double> levels = mono ? MonoLevelsDbfs(mix) : WindowLevelsDbfs(mix);
  const std::vector<double> aloneLevels = mono ? MonoLevelsDbfs(alone) : WindowLevelsDbfs(alone);
  const double aloneDb = Loudest(aloneLevels);
  const auto loud = std::count_if(levels.begin(), levels.end(), [&](double db) { return db - aloneDb >= residueDb; });
  const double loudShare = levels.empty() ? 1.0 : static_cast<double>(loud) / static_cast<double>(levels.size());
  char text[160];
  std::snprintf(text, sizeof text,
                "%sresidue %6.1f dB at its peak against channel 0 alone, %4.1f%% of %zu windows above %.0f dB",
                mono ? "mono " : "", Loudest(levels) - aloneDb, 100 * loudShare, levels.size(), residueDb);
  return {aloneDb > -60 && loudShare <= share, text};
}

// Rows [first, last) of the order positions, joined: the left/right comparison over the rows a module
// can be judged on.
std::vector<int16_t> RowSpans(const std::vector<int16_t>& pcm, const Song* song,
                              const std::vector<std::pair<int, int>>& rows) {
  const auto row = static_cast<size_t>(song->defaultSpeed * 2.5 / song->defaultBpm * MixRate);
  std::vector<int16_t> out;
  for (const auto& [first, last] : rows) {
    const size_t from = std::min(pcm.size(), 2 * row * static_cast<size_t>(first));
    const size_t to = std::min(pcm.size(), 2 * row * static_cast<size_t>(last));
    out.insert(out.end(), pcm.begin() + static_cast<std::ptrdiff_t>(from),
               pcm.begin() + static_cast<std::ptrdiff_t>(to));
  }
  return out;
}

// Rows 0 to 2 only (the recording is 0.28 s long: the tick delays of rows 0 and 1): each delayed note
// sounds with the recording's; then the note delayed past its row by SEx never sounds.
Verdict CheckTickDelay(const Song* song, const Rendering& rendering) {
  const std::vector<int16_t> pcm = RenderModule(song, rendering, 0);
  std::vector<int16_t> recorded(
      pcm.begin(), pcm.begin() + std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(pcm.size()), 2 * 12348));
  const ChannelComparison c = CompareChannels(recorded);
  const double after = Loudest(LevelsBetween(pcm, 0.34, 1e9));
  return {c.loudWindows >= 4 && c.loudnessMisses == 0 && after < -80,
          "rows 0 and 1: " + Describe(c) + "; after row 2 " + Db(after)};
}

// Row 0 plays the test and row 1 the tracker's recording of it, both 16 passes long (SEF): the two
// passages compared window by window.
Verdict CheckGlobalVolFirstTick(const Song* song, const Rendering& rendering) {
  const int64_t row1 = RowStartFrame(song, rendering, 0, 1), row2 = RowStartFrame(song, rendering, 0, 2);
  if (row1 <= 0 || row2 <= row1) return {false, "rows 1 and 2 not reached"};
  return LeftMatchesRight(PassagePair(RenderModule(song, rendering, 0), 0, row1, row1), {});
}

// The instruments of the notes channel 0 starts over the first rows (each a spoken word).
std::vector<int> SpokenInstruments(const Song* song, const Rendering& rendering, int rows) {
  Stepper stepper(song, rendering);
  std::vector<int> spoken;
  for (int started = 0; started < rows && stepper.frames < 60 * MixRate;) {
    if (!stepper.Tick()) continue;
    ++started;
    if (const int instrument = stepper.NoteInstrument()) spoken.push_back(instrument);
  }
  return spoken;
}

std::string Listed(const std::vector<int>& values) {
  std::string text;
  for (const int v : values) {
    if (!text.empty()) text += ' ';
    text += std::to_string(v);
  }
  return text;
}

// The spoken numbers run "1 4 2", "1 4 2", then "3 4 2" over and over.
Verdict CheckWeirdLoop(const Song* song, const Rendering& rendering) {
  const std::vector<int> spoken = SpokenInstruments(song, rendering, 12);
  return {spoken == std::vector<int>{1, 4, 2, 1, 4, 2, 3, 4, 2, 3, 4, 2}, "spoken: " + Listed(spoken)};
}

// Pattern 1's SB1 jumps to row 2, past its end, so playback goes on in pattern 2: "success"
// (instrument 1) speaks, "fail" (instrument 2, pattern 1's row 1) never does.
Verdict CheckLoopStartAfterPatternEnd(const Song* song, const Rendering& rendering) {
  const std::vector<int> spoken = SpokenInstruments(song, rendering, 6);
  return {!spoken.empty() && spoken[0] == 1, "spoken: " + Listed(spoken)};
}

// Every cell of instrument 2 hits an empty note-map slot and is ignored with its effects: the pattern
// plays rows 0 to 19 in order at its first speed and tempo.
Verdict CheckNoMapEffects(const Song* song, const Rendering& rendering) {
  Stepper stepper(song, rendering);
  std::vector<int> rows;
  bool steady = true;
  while (rows.size() < 20 && stepper.frames < 60 * MixRate) {
    if (!stepper.Tick()) continue;
    rows.push_back(stepper.replayer->row);
    steady = steady && stepper.replayer->speed == song->defaultSpeed && stepper.replayer->bpm == song->defaultBpm;
  }
  std::vector<int> straight(20);
  for (int r = 0; r < 20; ++r) straight[static_cast<size_t>(r)] = r;
  return {rows == straight && steady, "rows: " + Listed(rows) + (steady ? "" : ", speed or tempo changed")};
}

// The ~~~ on row 1 fades the note out at the instrument's fade-out speed: still heard halfway (a
// straight fade is 6 dB down there), silent by its end, never cut at once.
Verdict CheckNoteFade(const Song* song, const Rendering& rendering) {
  const std::vector<int16_t> pcm = RenderModule(song, rendering, 0);
  const double tick = 2.5 / song->defaultBpm;
  const double fadeStart = song->defaultSpeed * tick;
  const double fadeTicks = 65536.0 / song->instruments[0].fadeout;
  const double peak = Loudest(LevelsBetween(pcm, 0, fadeStart));
  const double half =
      Loudest(LevelsBetween(pcm, fadeStart + fadeTicks * tick / 2, fadeStart + fadeTicks * tick / 2 + 0.02));
  const double after = Loudest(LevelsBetween(pcm, fadeStart + fadeTicks * tick + 0.04, 1e9));
  return {peak - half < 12 && peak - half > 2 && after < -80,
          "before the fade " + Db(peak) + ", halfway " + Db(half) + ", after it " + Db(after)};
}

// Pan swing moves every note, whatever its instrument's panning (instrument 1 none of its own, 2 a
// panning envelope, 3 a default panning): the notes of each instrument land in several places. A
// swing as wide as the whole field often reaches a side, so a note may land where the one before did.
Verdict CheckRandomPan(const Song* song, const Rendering& rendering) {
  Stepper stepper(song, rendering);
  std::vector<int> pannings;
  std::set<int> places[4];
  while (pannings.size() < 32 && stepper.frames < 60 * MixRate) {
    if (!stepper.Tick()) continue;
    const int instrument = stepper.NoteInstrument();
    const ImpulseTrackerVoice* voice = ChannelVoice(*stepper.replayer, stepper.replayer->channels[0].impulseTracker);
    if (instrument < 1 || instrument > 3 || voice == nullptr) continue;
    pannings.push_back(voice->finalPanning);
    places[instrument].insert(voice->finalPanning);
  }
  const bool passes = pannings.size() == 32 && places[1].size() >= 4 && places[2].size() >= 3 && places[3].size() >= 3;
  return {passes, "pannings: " + Listed(pannings)};
}

// The v00 of row 2 silences the note, swing or not.
Verdict CheckSwingSilence(const Song* song, const Rendering& rendering) {
  const std::vector<int16_t> pcm = RenderModule(song, rendering, 0);
  const double row = song->defaultSpeed * 2.5 / song->defaultBpm;
  const double before = Loudest(LevelsBetween(pcm, 0, 2 * row));
  const double after = Loudest(LevelsBetween(pcm, 2 * row + 0.04, 1e9));  // past the glide to 0
  return {before > -50 && after < -80, "rows 0 and 1 " + Db(before) + ", from row 2 " + Db(after)};
}

// Each row's note level (its loudest window), in dB.
std::vector<double> NoteLevels(const Song* song, const Rendering& rendering) {
  const std::vector<int16_t> pcm = RenderModule(song, rendering, 0);
  const double row = song->defaultSpeed * 2.5 / song->defaultBpm;
  std::vector<double> levels;
  for (double at = 0; at + row <= static_cast<double>(pcm.size() / 2) / MixRate; at += row) {
    levels.push_back(Loudest(LevelsBetween(pcm, at, at + row)));
  }
  return levels;
}

// Volume swing of 100 %: the notes' levels spread widely around the instrument's level, and an
// instrument of half the global volume (swing5 against swing3) swings around half the level (less
// than 6 dB below, as the louder one's swing is held at full volume more often).
Verdict CheckVolumeSwing(const Song* song, const Rendering& rendering, const Song* louder) {
  const std::vector<double> levels = NoteLevels(song, rendering);
  if (levels.size() < 32) return {false, "too few notes"};
  const auto [low, high] = std::minmax_element(levels.begin(), levels.end());
  double mean = 0;
  for (const double db : levels) mean += std::pow(10, db / 20) / static_cast<double>(levels.size());
  std::string text = "note levels " + Db(*low) + " to " + Db(*high) + ", mean " + Db(20 * std::log10(mean));
  bool passes = *high - *low > 12;
  if (louder != nullptr) {
    double louderMean = 0;
    const std::vector<double> louderLevels = NoteLevels(louder, rendering);
    for (const double db : louderLevels) louderMean += std::pow(10, db / 20) / static_cast<double>(louderLevels.size());
    const double drop = 20 * std::log10(mean / louderMean);
    text += ", " + Db(drop) + " against the instrument at full global volume";
    passes = passes && drop < -3 && drop > -9;
  }
  return {passes, text};
}

// A resonant filter at its extremes stays a clean note: no sample of the render clips, and no step
// from one frame to the next jumps past half of full scale.
Verdict CheckExtremeFilter(const Song* song, const Rendering& rendering) {
  const std::vector<int16_t> pcm = RenderModule(song, rendering, 0);
  int clipped = 0, jumps = 0;
  for (size_t i = 0; i < pcm.size(); ++i) {
    clipped += pcm[i] == 32767 || pcm[i] == -32768;
    if (i >= 2 && std::abs(pcm[i] - pcm[i - 2]) > 16384) ++jumps;
  }
  return {clipped == 0 && jumps == 0 && PeakWindowDbfs(pcm) > -40,
          std::to_string(clipped) + " clipped values, " + std::to_string(jumps) + " jumps, loudest window " +
              Db(PeakWindowDbfs(pcm))};
}

// Global volume starts at 0 and the V81..VFF that follow are ignored: not a single value sounds.
Verdict CheckAllSilent(const Song* song, const Rendering& rendering) {
  const std::vector<int16_t> pcm = RenderModule(song, rendering, 0);
  const auto sounding = std::count_if(pcm.begin(), pcm.end(), [](int16_t v) { return v != 0; });
  return {sounding == 0 && pcm.size() > 2u * MixRate / 10, std::to_string(sounding) + " values sound"};
}

Verdict JudgeModule(const Module& m, const Song* song, const Rendering& rendering) {
  const std::string file = m.file;
  switch (m.judge) {
    case Judge::LeftRight:
      return LeftMatchesRight(RenderModule(song, rendering, 0), m.limits);
    case Judge::Silent:
      return ChannelsCancel(song, rendering);
    case Judge::Own:
      break;
  }
  if (file == "Bidi-Loops.it") return CheckBidiLoopsInTune(song, rendering);
  if (file == "PortaReset.it") return LeftMatchesRight(SoloPair(song, rendering, 0, 1), m.limits);
  if (file == "GlobalVolFirstTick.it") return CheckGlobalVolFirstTick(song, rendering);
  if (file == "weirdloop.it") return CheckWeirdLoop(song, rendering);
  if (file == "LoopStartAfterPatternEnd.it") return CheckLoopStartAfterPatternEnd(song, rendering);
  if (file == "NoMapEffects.it") return CheckNoMapEffects(song, rendering);
  if (file == "NoteFade-InsMode.it") return CheckNoteFade(song, rendering);
  if (file == "RandomPan.it") return CheckRandomPan(song, rendering);
  if (file == "swing1.it") return CheckSwingSilence(song, rendering);
  if (file == "swing3.it") return CheckVolumeSwing(song, rendering, nullptr);
  if (file == "swing5.it") {
    SongLoadReport report;
    const SongPtr louder = Load("swing3.it", report);
    if (!louder) return {false, "swing3.it: " + report.error};
    return CheckVolumeSwing(song, rendering, louder.get());
  }
  if (file == "extreme-filter-test-1.it") return CheckExtremeFilter(song, rendering);
  if (file == "globalvol-invalid.it") return CheckAllSilent(song, rendering);
  if (file == "PanbrelloHold.it") return CancelsWithin(song, rendering, -25, 0.05, true);
  if (file == "StoppedInstrSwap.it") return CancelsWithin(song, rendering, -20, 0.05, false);
  if (file == "FilterPortaSmpChange.it") return CancelsWithin(song, rendering, -25, 0.06, false);
  if (file == "tickdelay.it") return CheckTickDelay(song, rendering);
  if (file == "ins-xc.it") {
    const std::vector<std::pair<int, int>> rows = {{0, 41}, {48, 57}, {64, 80}, {96, 105}, {112, 121}, {128, 192}};
    return LeftMatchesRight(RowSpans(RenderModule(song, rendering, 0), song, rows), m.limits);
  }
  if (file == "GlobalVolume-Macro.it") {
    return LeftMatchesRight(RowSpans(RenderModule(song, rendering, 0), song, {{0, 11}, {15, 24}, {36, 47}, {51, 60}}),
                            m.limits);
  }
  return {false, "no check of its own"};
}

const Module& ModuleNamed(const std::string& file) {
  return *std::find_if(std::begin(Modules), std::end(Modules), [&](const Module& m) { return file == m.file; });
}

// A module shows as its file name in test output.
void PrintTo(const Module& m, std::ostream* out) { *out << m.file; }

class ItSuite : public testing::TestWithParam<Module> {};

TEST_P(ItSuite, PlaysAsTheTrackerDid) {
  const Module& m = GetParam();
  SongLoadReport report;
  const SongPtr song = Load(m.file, report);
  ASSERT_TRUE(song) << m.file << ": " << report.error;
  EXPECT_EQ(song->defaultProfile, PlaybackProfile::It);
  const Verdict verdict = JudgeModule(m, song.get(), {PlaybackProfile::It});
  std::printf("%-38s %s\n", m.file, verdict.text.c_str());
  EXPECT_TRUE(verdict.passes) << m.file << ": " << verdict.text << "; " << m.note;
}

std::string ModuleName(const testing::TestParamInfo<Module>& info) {
  std::string name = info.param.file;
  name = name.substr(0, name.rfind('.'));
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Modules, ItSuite, testing::ValuesIn(Modules), ModuleName);

// The file's compatibility switches, which the it rules read from the song, each pinned by a module:
// with the switch turned the other way, the module fails its check.
TEST(ItSuiteFlags, EachSwitchIsPinnedByItsModule) {
  struct Pin {
    uint16_t Song::*field;
    uint16_t bit;
    const char* name;
    const char* file;
  } pins[] = {
      {&Song::formatFlags, FormatFlagOldEffects, "old effects", "ResetEnvNoteOffOldFx2.it"},
      {&Song::formatFlags, FormatFlagOldEffects, "old effects", "vibrato.it"},
      {&Song::formatFlags, FormatFlagCompatibleGxx, "compatible Gxx", "Off-Porta.it"},
      {&Song::formatFlags, FormatFlagCompatibleGxx, "compatible Gxx", "SampleSustainAfterPortaCompatGxx.it"},
      {&Song::flags, SongFlagLinear, "linear slides", "LinearSlides.it"},
  };
  for (const Pin& pin : pins) {
    SongLoadReport report;
    const SongPtr song = Load(pin.file, report);
    ASSERT_TRUE(song) << pin.file << ": " << report.error;
    (*song).*pin.field ^= pin.bit;
    const Verdict verdict = JudgeModule(ModuleNamed(pin.file), song.get(), {PlaybackProfile::It});
    std::printf("%-14s turned %-3s %-38s %s\n", pin.name, ((*song).*pin.field & pin.bit) ? "on" : "off", pin.file,
                verdict.text.c_str());
    EXPECT_FALSE(verdict.passes) << pin.file << " passes with " << pin.name << " turned the other way";
  }
}

// The it profile's own flags, where the later trackers' early versions played IT files otherwise,
// each pinned by a module: the profile sets the flag, and rendered with it cleared the module fails.
TEST(ItSuiteFlags, EachProfileFlagIsPinnedByItsModule) {
  struct Pin {
    bool PlaybackFlags::*flag;
    const char* name;
    const char* file;
  } pins[] = {
      {&PlaybackFlags::pingPongLoopsFrameShort, "pingPongLoopsFrameShort", "Bidi-Loops.it"},
      {&PlaybackFlags::noteCutStopsNote, "noteCutStopsNote", "scx.it"},
  };
  const PlaybackFlags it = FlagsOf(PlaybackProfile::It);
  for (const Pin& pin : pins) {
    EXPECT_TRUE(it.*pin.flag) << pin.name;
    SongLoadReport report;
    const SongPtr song = Load(pin.file, report);
    ASSERT_TRUE(song) << pin.file << ": " << report.error;
    const Verdict verdict = JudgeModule(ModuleNamed(pin.file), song.get(), {PlaybackProfile::It, pin.flag});
    std::printf("%-24s cleared %-24s %s\n", pin.name, pin.file, verdict.text.c_str());
    EXPECT_FALSE(verdict.passes) << pin.file << " passes with " << pin.name << " cleared";
  }
}

// fullCutoffLeavesFilter, which filter-7F asks for, no comparison of levels can hear there (a
// low-pass at the full cutoff barely moves a window's level), so a built song pins it: the voice of a
// note beside Z7F (full cutoff, resonance 0) is mixed without the filter; with the flag cleared it is
// filtered at the full cutoff.
TEST(ItSuiteFlags, FullCutoffWithoutResonanceLeavesTheNoteUnfiltered) {
  it::Song song;
  it::Sample square;
  for (int i = 0; i < 64; ++i) square.frames.push_back(static_cast<int16_t>(i % 16 < 8 ? 60 : -60));
  square.loop = true;
  square.loopEnd = 64;
  song.samples.push_back(square);
  song.patterns.resize(1);
  it::Cell& cell = song.patterns[0].at(0, 0, song.channels);
  cell.note = 60;
  cell.instrument = 1;
  cell.command = 'Z';
  cell.param = 0x7F;
  const SongPtr loaded = LoadBytes(it::Write(song));
  ASSERT_TRUE(loaded);
  for (const bool cleared : {false, true}) {
    Stepper stepper(loaded.get(), {PlaybackProfile::It, cleared ? &PlaybackFlags::fullCutoffLeavesFilter : nullptr});
    for (int tick = 0; tick < 3; ++tick) stepper.Tick();
    const ImpulseTrackerChannel& channel = stepper.replayer->channels[0].impulseTracker;
    ASSERT_GE(channel.voice, 0);
    EXPECT_EQ(stepper.replayer->voices[channel.voice].filterOn, cleared) << (cleared ? "cleared" : "it");
  }
}

// The suite's modules were saved by Impulse Tracker 2.14 and its patches, 2.15, and OpenMPT's plain IT
// export; the tracker's edit time in the reserved bytes ("gMPT", "oMPT" and the like) must not read as
// a later tracker's mark.
TEST(ItSuiteTable, EachModuleNamesTheTrackerThatSavedIt) {
  for (const Module& m : Modules) {
    SongLoadReport report;
    const SongPtr song = Load(m.file, report);
    ASSERT_TRUE(song) << m.file << ": " << report.error;
    const std::string name = song->tracker;
    const bool impulseTracker = name.rfind("Impulse Tracker 2.1", 0) == 0;
    const bool openMptExport = name.rfind("OpenMPT 1.", 0) == 0 && name.ends_with(" (compatibility export)");
    EXPECT_TRUE(impulseTracker || openMptExport) << m.file << ": " << name;
  }
}

// The table names every module of the suite, once.
TEST(ItSuiteTable, NamesEveryModuleOnce) {
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(SuiteDir)) {
    if (entry.path().extension() == ".it") files.insert(entry.path().filename().string());
  }
  std::set<std::string> named;
  for (const Module& m : Modules) EXPECT_TRUE(named.insert(m.file).second) << m.file << " named twice";
  EXPECT_EQ(named, files);
}

}  // namespace
