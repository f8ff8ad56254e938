// Golden per-tick traces of two corpus songs (one on the linear scale, one on the period table):
// channel and voice state after every tick of their first seconds. Regenerate with
// scripts/regen-goldens.sh after an intended change, and read the diff before committing it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "pelvoxa/default_player.h"
#include "pelvoxa/load.h"
#include "tests/support/replayer_trace.h"

namespace {

constexpr int TracedTicks = 300;

struct Golden {
  const char* song;   // in the corpus
  const char* trace;  // in tests/golden
};

const Golden Goldens[] = {
    {"JUHO_-_Ihana_paiva.xm", "juho_ihana_paiva.trace"},
    {"roadblas.xm", "roadblas.trace"},
};

// The first line where two traces differ, for a failure message that says what broke.
std::string FirstDifference(const std::string& expected, const std::string& actual) {
  std::istringstream a(expected), b(actual);
  std::string lineA, lineB;
  for (int line = 1;; ++line) {
    const bool moreA = static_cast<bool>(std::getline(a, lineA));
    const bool moreB = static_cast<bool>(std::getline(b, lineB));
    if (!moreA && !moreB) return "identical";
    if (lineA != lineB || moreA != moreB) {
      return "line " + std::to_string(line) + "\n  golden: " + (moreA ? lineA : "<end>") +
             "\n  now:    " + (moreB ? lineB : "<end>");
    }
  }
}

}  // namespace

TEST(GoldenTrace, CorpusSongsStepAsRecorded) {
  const bool regenerate = std::getenv("PELVOXA_REGEN_GOLDENS") != nullptr;
  for (const Golden& golden : Goldens) {
    SongLoadReport report;
    Song* song = LoadSongFromFile(std::string(PELVOXA_CORPUS_DIR) + "/songs/" + golden.song, &report);
    ASSERT_NE(song, nullptr) << golden.song << ": " << report.error;
    const std::string trace = TraceReplayer(song, TracedTicks);
    FreeSong(song);
    const std::string path = std::string(PELVOXA_SOURCE_DIR) + "/tests/golden/" + golden.trace;
    if (regenerate) {
      ASSERT_TRUE(WriteTextFile(path, trace)) << path;
      continue;
    }
    const std::string expected = ReadTextFile(path);
    ASSERT_FALSE(expected.empty()) << "missing golden " << path << "; run scripts/regen-goldens.sh";
    EXPECT_TRUE(expected == trace) << golden.song << " differs from its golden at "
                                   << FirstDifference(expected, trace);
  }
}
