// ProTracker's own playback tests (corpus modsuite), played with each module's default profile,
// pt2. The [LR] and [=] modules put the player's rendition on one side (channels 1 and 4, left)
// and the tracker's recording or a second rendition on the other (2 and 3, right): the halves are
// compared level-free, window by window, in loudness and pitch. The others get a check of their
// own: a cancellation, the samples a row order triggers, or a pitch that must stay an octave apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "pelvoxa/pelvoxa.h"
#include "player/mix/mixer.h"
#include "player/replay/replayer.h"
#include "player/replay/sequencer.h"
#include "tests/support/channel_compare.h"
#include "tests/support/suite_judge.h"

namespace {

const std::string SuiteDir = std::string(PELVOXA_CORPUS_DIR) + "/modsuite/";

enum class Judge {
  LeftRight,  // left = player, right = the tracker's recording or a second rendition
  Silent,     // the channels cancel: the mix stays near silent against channel 1 alone
  Own,        // a check of its own (JudgeModule below)
};

// Two recordings are samples that the module plays at F-3 with finetune -2, three hundredths of a
// period (1.9 %) slower than F-3 itself: their pitch sits a third of a semitone low and their timing
// drifts a window behind within a second. Played that much faster, they line up again.
constexpr double RecordingSpeed = 163.0 / 160.0;
constexpr const char* RecordingNote = "the recording runs 1.9 % slow (finetune -2): compared played that much faster";

struct Module {
  const char* file;
  Judge judge;
  LeftRightLimits limits{};
  const char* note = "";  // why a row departs from the defaults
};

const Module Modules[] = {
    {"AmigaLimitsFinetune.mod", Judge::Own, {}, "the two sides play an octave apart by design: their pitches' ratio is checked"},
    {"ArpWraparound.mod", Judge::LeftRight, {0.05, 0.12, 60, 40, RecordingSpeed},
     "the recording runs 1.9 % slow (finetune -2), compared played that much faster; its arpeggio changes "
     "notes every tick, a window, and the recording's ticks fall across the windows' edges, so a few windows "
     "hold two notes"},
    {"InstrDelay.mod", Judge::LeftRight, {0.10, 0.40},
     "the recording's notes end in a 100 ms decay through the tracker's output filter where the player stops "
     "at once; sample 4's strong second harmonic makes the crossings read its pitch an octave apart on the two "
     "sides (the best peer reads the same)"},
    {"PatLoop-Break.mod", Judge::Own, {}, "a spoken result: the samples the rows trigger are checked"},
    {"PatternDelaysRetrig.mod", Judge::LeftRight},
    {"PortaSmpChange.mod", Judge::LeftRight},
    {"PortaSwapPT.mod", Judge::LeftRight},
    {"PTInstrSwap.mod", Judge::Own, {}, "nothing to compare within it: the samples its voice plays are checked row by row"},
    {"PTInstrVolume.mod", Judge::Silent},
    {"ptoffset.mod", Judge::LeftRight},
    {"PTRetrigger.mod", Judge::LeftRight},
    {"PTStoppedSwap.mod", Judge::LeftRight, {0.10},
     "20 loud windows only: each drum on the left waits for the square's loop end (2 ms) before it swaps in, "
     "as in the tracker, so its tail ends a window later than the right's written-out note, twice"},
    {"PTSwapNoLoop.mod", Judge::LeftRight, {0.05, 0.05, 60, 30},
     "the recording's silences hold its noise, 34 dB below its loudest: judged down to 30 dB"},
    {"TempoChange.mod", Judge::LeftRight},
    // Its second recording starts at row 16: 16 rows of 6 ticks at 33 BPM.
    {"VibratoReset.mod", Judge::LeftRight, {0.05, 0.05, 60, 40, RecordingSpeed, {0, 16 * 6 * 2.5 / 33}}, RecordingNote},
};

SongPtr Load(const std::string& file, std::string& error) {
  SongLoadReport report;
  SongPtr song(LoadSongFromFile(SuiteDir + file, &report));
  error = report.error;
  return song;
}

// ---- Checks of their own ----

// Runs the replayer with the pt2 rules tick by tick and mixes each tick's frames, so that the
// voices move through their samples as in a render.
struct TickedPlayer {
  TickedPlayer(const Song* song, const Rendering& rendering) : replayer(std::make_unique<Replayer>()) {
    UseProfile(*replayer, rendering.profile);
    if (rendering.cleared != nullptr) replayer->flags.*rendering.cleared = false;
    ResetReplayer(*replayer, song);
  }
  void Tick() {
    SongTick(*replayer);
    mix.assign(static_cast<size_t>(2 * replayer->framesPerTick), 0.0f);
    MixVoices(replayer->voices, mix.data(), replayer->framesPerTick, RampLength, 0, MixOptions{});
  }
  // The sample (its number in the song, 1-based) that channel's voice plays; 0 for none.
  int SoundingSample(int channel) const {
    const Voice& voice = *replayer->channels[channel].voice;
    return voice.sample != nullptr ? voice.sample->index + 1 : 0;
  }
  std::unique_ptr<Replayer> replayer;
  std::vector<float> mix;
};

// The two sides play an octave apart: left (channel 4) B-3, right (channel 2) B-2, with a finetune
// of +4 and then 0 while 1xx pushes the left note against the period limit. Wherever both sides
// have a steady pitch, the left's is twice the right's.
Verdict CheckOctaveApart(const Song* song, const Rendering& rendering) {
  const ChannelComparison c = CompareChannels(RenderModule(song, rendering, 0));
  int pitched = 0, off = 0;
  for (const WindowMeasure& w : c.measures) {
    if (w.hertz[0] <= 0 || w.hertz[1] <= 0) continue;
    ++pitched;
    if (std::fabs(1200 * std::log2(w.hertz[0] / (2 * w.hertz[1]))) > 30) ++off;
  }
  return {pitched > 100 && off <= pitched / 50, std::to_string(off) + " of " + std::to_string(pitched) +
                                                     " windows off the octave"};
}

// Rows 2 and 3 sound a burst and break to pattern 1, which jumps back to row 4 of pattern 0; E61 at
// row 5 loops back once, and the second time on, with the loop counter the break left alone, the
// song goes on to row 8 and its "success". A break that reset the counter would loop for ever.
Verdict CheckLoopSurvivesBreak(const Song* song, const Rendering& rendering) {
  TickedPlayer player(song, rendering);
  std::vector<std::pair<int, int>> rows;
  for (int t = 0; t < 40 * song->defaultSpeed && rows.size() < 40; ++t) {
    const Replayer& r = *player.replayer;
    if (r.tick == 0) rows.emplace_back(r.nextOrderPosition >= 0 ? r.nextOrderPosition : r.orderPosition, r.nextRow >= 0 ? r.nextRow : r.row);
    player.Tick();
  }
  const auto at = [&rows](std::pair<int, int> row) { return std::count(rows.begin(), rows.end(), row); };
  return {at({0, 2}) == 2 && at({1, 0}) == 2 && at({0, 8}) == 1,
          "bursts " + std::to_string(at({0, 2})) + ", success rows " + std::to_string(at({0, 8}))};
}

// Sample 2 plays from row 0 at volume 16; instrument 1 alone at row 6 gives it full volume at
// once, but sample 1 takes over only at sample 2's loop end (about row 10); the empty sample 3 at
// row 12 stops the voice at sample 1's own loop end (about row 18).
Verdict CheckSwapTimes(const Song* song, const Rendering& rendering) {
  TickedPlayer player(song, rendering);
  std::vector<int> sampleAtRow, volumeAtRow;
  for (int row = 0; row < 24; ++row) {
    for (int t = 0; t < song->defaultSpeed; ++t) player.Tick();
    sampleAtRow.push_back(player.SoundingSample(0));
    volumeAtRow.push_back(player.replayer->channels[0].volume);
  }
  const auto swapRow = std::find(sampleAtRow.begin(), sampleAtRow.end(), 1) - sampleAtRow.begin();
  const auto stopRow = std::find(sampleAtRow.begin() + swapRow, sampleAtRow.end(), 0) - sampleAtRow.begin();
  return {volumeAtRow[5] == 16 && volumeAtRow[6] == 64 && sampleAtRow[8] == 2 && sampleAtRow[11] == 1 &&
              sampleAtRow[17] == 1 && sampleAtRow[20] == 0,
          "sample 1 from row " + std::to_string(swapRow) + ", silent from row " + std::to_string(stopRow)};
}

Verdict JudgeModule(const Module& m, const Song* song, const Rendering& rendering) {
  const std::string file = m.file;
  switch (m.judge) {
    case Judge::LeftRight: return LeftMatchesRight(RenderModule(song, rendering, 0), m.limits);
    case Judge::Silent: return ChannelsCancel(song, rendering);
    case Judge::Own: break;
  }
  if (file == "AmigaLimitsFinetune.mod") return CheckOctaveApart(song, rendering);
  if (file == "PatLoop-Break.mod") return CheckLoopSurvivesBreak(song, rendering);
  if (file == "PTInstrSwap.mod") return CheckSwapTimes(song, rendering);
  return {false, "no check of its own"};
}

const Module& ModuleNamed(const std::string& file) {
  return *std::find_if(std::begin(Modules), std::end(Modules), [&](const Module& m) { return file == m.file; });
}

// A module shows as its file name in test output.
void PrintTo(const Module& m, std::ostream* out) { *out << m.file; }

class ModSuite : public testing::TestWithParam<Module> {};

TEST_P(ModSuite, PlaysAsTheTrackerDid) {
  const Module& m = GetParam();
  std::string error;
  const SongPtr song = Load(m.file, error);
  ASSERT_TRUE(song) << m.file << ": " << error;
  EXPECT_EQ(song->defaultProfile, PlaybackProfile::Pt2);
  const Verdict verdict = JudgeModule(m, song.get(), {PlaybackProfile::Pt2});
  std::printf("%-26s %s\n", m.file, verdict.text.c_str());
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

INSTANTIATE_TEST_SUITE_P(Modules, ModSuite, testing::ValuesIn(Modules), ModuleName);

// Each of the profile's flags is pinned by a module: without the flag, the module fails its check.
TEST(ModSuiteFlags, EachFlagIsPinnedByItsModule) {
  struct Pin {
    bool PlaybackFlags::*flag;
    const char* name;
    const char* file;
  } pins[] = {
      {&PlaybackFlags::sampleSwapAtLoopEnd, "sampleSwapAtLoopEnd", "PTSwapNoLoop.mod"},
      {&PlaybackFlags::sampleSwapAtLoopEnd, "sampleSwapAtLoopEnd", "PTInstrSwap.mod"},
      {&PlaybackFlags::sampleOffsetAccumulates, "sampleOffsetAccumulates", "ptoffset.mod"},
      {&PlaybackFlags::tempoChangeWaitsATick, "tempoChangeWaitsATick", "TempoChange.mod"},
      {&PlaybackFlags::arpeggioReadsPastTable, "arpeggioReadsPastTable", "ArpWraparound.mod"},
      {&PlaybackFlags::retriggerOnRowStart, "retriggerOnRowStart", "PTRetrigger.mod"},
      {&PlaybackFlags::oscillatorsRestAtRowStart, "oscillatorsRestAtRowStart", "VibratoReset.mod"},
      {&PlaybackFlags::amigaSlideLimits, "amigaSlideLimits", "AmigaLimitsFinetune.mod"},
      {&PlaybackFlags::patternDelayRepeatsRow, "patternDelayRepeatsRow", "PatternDelaysRetrig.mod"},
  };
  for (const Pin& pin : pins) {
    ASSERT_TRUE(FlagsOf(PlaybackProfile::Pt2).*pin.flag) << pin.name;
    std::string error;
    const SongPtr song = Load(pin.file, error);
    ASSERT_TRUE(song) << pin.file << ": " << error;
    const Verdict verdict = JudgeModule(ModuleNamed(pin.file), song.get(), {PlaybackProfile::Pt2, pin.flag});
    std::printf("without %-26s %-24s %s\n", pin.name, pin.file, verdict.text.c_str());
    EXPECT_FALSE(verdict.passes) << pin.file << " passes without " << pin.name;
  }
}

// The table names every module of the suite, once.
TEST(ModSuiteTable, NamesEveryModuleOnce) {
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(SuiteDir)) {
    if (entry.path().extension() == ".mod") files.insert(entry.path().filename().string());
  }
  std::set<std::string> named;
  for (const Module& m : Modules) EXPECT_TRUE(named.insert(m.file).second) << m.file << " named twice";
  EXPECT_EQ(named, files);
}

}  // namespace
