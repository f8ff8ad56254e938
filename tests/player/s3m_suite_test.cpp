// Scream Tracker 3's own playback tests (corpus s3msuite), played with each module's default
// profile, st3. The [LR] and [=] modules put the player's rendition on the left and the tracker's
// recording or a second rendition on the right: the halves are compared level-free, window by
// window, in loudness and pitch. The [0] modules must cancel or stay silent; the others get a check
// of their own, and the two that play AdLib (FM) instruments, which this player does not, are
// checked to load with their warning and to render silence.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "pelvoxa/pelvoxa.h"
#include "player/replay/replayer.h"
#include "player/replay/sequencer.h"
#include "tests/support/channel_compare.h"
#include "tests/support/suite_judge.h"

namespace {

const std::string SuiteDir = std::string(PELVOXA_CORPUS_DIR) + "/s3msuite/";

enum class Judge {
  LeftRight,  // left = player, right = the tracker's recording or a second rendition
  Silent,     // the channels cancel: the mix stays near silent against channel 1 alone
  Own,        // a check of its own (JudgeModule below)
};

struct Module {
  const char* file;
  Judge judge;
  LeftRightLimits limits{};
  const char* note = "";  // why a row departs from the defaults
};

const Module Modules[] = {
    {"AdlibZeroVolumeNote.s3m", Judge::Own, {}, "an AdLib (FM) instrument, which this player does not play"},
    {"AmigaLimits.s3m", Judge::LeftRight},
    {"LoopReset.s3m", Judge::Own, {}, "one channel to be judged by ear: the notes each pass of pattern 1 starts are counted"},
    {"NoCombinedSlidesOnFirstTick-Fast.s3m", Judge::Silent},
    {"OffsetLoopWraparound.s3m", Judge::LeftRight},
    {"OxxMemory.s3m", Judge::Own, {}, "a single channel that must stay silent"},
    {"OxxMemoryWithRetrig.s3m", Judge::LeftRight},
    {"ParamMemory.s3m", Judge::Silent},
    // Rows 0 to 5 (1.08 s: six rows, two and three of them repeated, of 6 ticks at 125 BPM).
    {"PatternDelays.s3m", Judge::LeftRight, {0.06, 0.05, 60, 40, 1.0, {0.0}, 1.08},
     "judged over rows 0 to 5, its SEx rows; rows 6 to 12 test S6x, which Scream Tracker 3 does not have: their "
     "reference is another tracker's recording. Two of its 39 windows hold the end of a ^^ cut, which the player "
     "ramps over 3 ms and the tracker cuts at once"},
    {"PeriodLimit.s3m", Judge::LeftRight},
    // Rows 0 to 39: 40 rows of 6 ticks at 48 BPM.
    {"PeriodLimitUpper.s3m", Judge::LeftRight, {0.05, 0.05, 60, 40, 1.0, {0.0}, 40 * 6 * 2.5 / 48},
     "its recordings cover rows 0 to 39; row 40 cuts the last one and the slides after it have no reference"},
    {"PortaAfterArp.s3m", Judge::LeftRight},
    {"RetrigAfterNoteCut.s3m", Judge::LeftRight},
    {"TonePortamentoWithAdlibNote.s3m", Judge::Own, {}, "AdLib (FM) instruments, which this player does not play"},
    {"VibratoTypeChange.s3m", Judge::Silent},
};

SongPtr Load(const std::string& file, SongLoadReport& report) {
  return SongPtr(LoadSongFromFile(SuiteDir + file, &report));
}

// ---- Checks of their own ----

// The modules of AdLib instruments load with their warning and, their notes unplayed, render
// silence through their whole length.
Verdict CheckAdlibUnplayed(const Song* song, const Rendering& rendering, const SongLoadReport& report) {
  const bool warned = std::any_of(report.warnings.begin(), report.warnings.end(), [](const std::string& w) {
    return w.find("AdLib (FM) channel") != std::string::npos;
  });
  const std::vector<int16_t> pcm = RenderModule(song, rendering, 0);
  const bool silent = std::all_of(pcm.begin(), pcm.end(), [](int16_t v) { return v == 0; });
  return {warned && silent && pcm.size() > 2u * MixRate,
          std::string(warned ? "warned" : "no warning") + ", " + (silent ? "silent" : "sounding") + " for " +
              std::to_string(pcm.size() / 2) + " frames"};
}

// Orders 0 1 2 1: pattern 1 loops its first rows with SB3 from row 0, its start row forgotten at
// each new pattern (0 and 2 set theirs elsewhere), so each of its two passes starts seven notes.
Verdict CheckLoopStartForgotten(const Song* song, const Rendering& rendering) {
  auto replayer = std::make_unique<Replayer>();
  UseProfile(*replayer, rendering.profile);
  if (rendering.cleared != nullptr) replayer->flags.*rendering.cleared = false;
  ResetReplayer(*replayer, song);
  int notes[4] = {};
  for (int t = 0; t < 2000; ++t) {
    SongTick(*replayer);
    if (replayer->channels[0].updateFlags & TriggerNote) ++notes[replayer->orderPosition & 3];
    if (replayer->nextOrderPosition == 0) break;  // back to the start: one pass
  }
  return {notes[1] == 7 && notes[3] == 7, "notes per order position: " + std::to_string(notes[0]) + " " +
                                              std::to_string(notes[1]) + " " + std::to_string(notes[2]) + " " +
                                              std::to_string(notes[3])};
}

// A note without an instrument number starts where the last O left it, and that offset lies in the
// sample's silence: nothing sounds.
Verdict CheckSilent(const Song* song, const Rendering& rendering) {
  const double peak = PeakWindowDbfs(RenderModule(song, rendering, 0));
  return {peak < -50, "loudest window " + std::to_string(peak) + " dBFS"};
}

Verdict JudgeModule(const Module& m, const Song* song, const Rendering& rendering, const SongLoadReport& report) {
  const std::string file = m.file;
  switch (m.judge) {
    case Judge::LeftRight: return LeftMatchesRight(RenderModule(song, rendering, 0), m.limits);
    case Judge::Silent: return ChannelsCancel(song, rendering);
    case Judge::Own: break;
  }
  if (file == "AdlibZeroVolumeNote.s3m" || file == "TonePortamentoWithAdlibNote.s3m") {
    return CheckAdlibUnplayed(song, rendering, report);
  }
  if (file == "LoopReset.s3m") return CheckLoopStartForgotten(song, rendering);
  if (file == "OxxMemory.s3m") return CheckSilent(song, rendering);
  return {false, "no check of its own"};
}

const Module& ModuleNamed(const std::string& file) {
  return *std::find_if(std::begin(Modules), std::end(Modules), [&](const Module& m) { return file == m.file; });
}

// A module shows as its file name in test output.
void PrintTo(const Module& m, std::ostream* out) { *out << m.file; }

class S3mSuite : public testing::TestWithParam<Module> {};

TEST_P(S3mSuite, PlaysAsTheTrackerDid) {
  const Module& m = GetParam();
  SongLoadReport report;
  const SongPtr song = Load(m.file, report);
  ASSERT_TRUE(song) << m.file << ": " << report.error;
  EXPECT_EQ(song->defaultProfile, PlaybackProfile::St3);
  const Verdict verdict = JudgeModule(m, song.get(), {PlaybackProfile::St3}, report);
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

INSTANTIATE_TEST_SUITE_P(Modules, S3mSuite, testing::ValuesIn(Modules), ModuleName);

// Each of the profile's flags is pinned by a module: without the flag, the module fails its check.
TEST(S3mSuiteFlags, EachFlagIsPinnedByItsModule) {
  struct Pin {
    bool PlaybackFlags::*flag;
    const char* name;
    const char* file;
  } pins[] = {
      {&PlaybackFlags::sharedEffectMemory, "sharedEffectMemory", "ParamMemory.s3m"},
      {&PlaybackFlags::combinedSlidesSkipRowStart, "combinedSlidesSkipRowStart", "NoCombinedSlidesOnFirstTick-Fast.s3m"},
      {&PlaybackFlags::sampleOffsetWrapsIntoLoop, "sampleOffsetWrapsIntoLoop", "OffsetLoopWraparound.s3m"},
      {&PlaybackFlags::sampleOffsetWithoutInstrument, "sampleOffsetWithoutInstrument", "OxxMemory.s3m"},
      {&PlaybackFlags::slideFromArpeggioNote, "slideFromArpeggioNote", "PortaAfterArp.s3m"},
      {&PlaybackFlags::retriggerKeepsCutNote, "retriggerKeepsCutNote", "RetrigAfterNoteCut.s3m"},
      {&PlaybackFlags::firstPatternDelayWins, "firstPatternDelayWins", "PatternDelays.s3m"},
      {&PlaybackFlags::newPatternForgetsLoopStart, "newPatternForgetsLoopStart", "LoopReset.s3m"},
  };
  for (const Pin& pin : pins) {
    ASSERT_TRUE(FlagsOf(PlaybackProfile::St3).*pin.flag) << pin.name;
    SongLoadReport report;
    const SongPtr song = Load(pin.file, report);
    ASSERT_TRUE(song) << pin.file << ": " << report.error;
    const Verdict verdict = JudgeModule(ModuleNamed(pin.file), song.get(), {PlaybackProfile::St3, pin.flag}, report);
    std::printf("without %-30s %-38s %s\n", pin.name, pin.file, verdict.text.c_str());
    EXPECT_FALSE(verdict.passes) << pin.file << " passes without " << pin.name;
  }
}

// The table names every module of the suite, once.
TEST(S3mSuiteTable, NamesEveryModuleOnce) {
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(SuiteDir)) {
    if (entry.path().extension() == ".s3m") files.insert(entry.path().filename().string());
  }
  std::set<std::string> named;
  for (const Module& m : Modules) EXPECT_TRUE(named.insert(m.file).second) << m.file << " named twice";
  EXPECT_EQ(named, files);
}

}  // namespace
