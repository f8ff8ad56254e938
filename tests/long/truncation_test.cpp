// Every corpus file cut at 64 points: each cut either fails with a reason or loads into a tree whose
// cells and frames are all readable. Whole-tree walks over many loads: a long run.
#include <gtest/gtest.h>

#include <filesystem>

#include "pelvoxa/load.h"
#include "tests/support/song_bytes.h"

namespace {

constexpr int CutPoints = 64;

void ExpectReadableTree(const Song& song, const std::string& what) {
  int64_t sum = 0;
  for (int p = 0; p < song.patternCount; ++p) {
    const Pattern& pattern = song.patterns[p];
    ASSERT_GE(pattern.rowCount, 1) << what;
    for (int64_t c = 0; c < int64_t{pattern.rowCount} * song.channelCount; ++c) sum += pattern.cells[c].note;
  }
  for (int i = 0; i < song.instrumentCount; ++i) {
    for (const Sample* sample : song.instruments[i].samples) {
      ASSERT_NE(sample, nullptr) << what;
      ASSERT_LE(uint64_t{sample->loopStart} + sample->loopLength, sample->length) << what;
      for (uint32_t k = 0; sample->data && k < sample->length + 8; ++k) sum += sample->data[k];
    }
  }
  EXPECT_GE(sum, INT64_MIN) << what;  // keeps the walk from being optimised away
}

TEST(Truncation, EveryCutOfEveryCorpusFileFailsCleanlyOrLoads) {
  for (const char* folder : {"songs", "malformed"}) {
    for (const auto& entry : std::filesystem::directory_iterator(std::string(PELVOXA_CORPUS_DIR) + "/" + folder)) {
      const std::vector<uint8_t> whole = ReadCorpusFile(std::string(folder) + "/" + entry.path().filename().string());
      ASSERT_FALSE(whole.empty());
      for (int cut = 0; cut < CutPoints; ++cut) {
        const std::vector<uint8_t> bytes(whole.begin(), whole.begin() + static_cast<long>(whole.size() * cut / CutPoints));
        const std::string what = entry.path().filename().string() + " cut at " + std::to_string(bytes.size());
        std::string why;
        const SongPtr song = LoadBytes(bytes, &why);
        if (song) {
          ExpectReadableTree(*song, what);
        } else {
          EXPECT_FALSE(why.empty()) << what;
        }
      }
    }
  }
}

}  // namespace
