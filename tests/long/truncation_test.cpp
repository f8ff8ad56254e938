// Every corpus file cut at 64 points: each cut of a file that loads whole loads too, into a tree whose
// cells and frames are all readable; only a cut inside the song header's fields fails, with a reason.
// A cut that loads without a warning has lost nothing the player uses: its tree is the whole file's.
// Whole-tree walks over many loads: a long run.
#include <gtest/gtest.h>

#include <filesystem>
#include <span>

#include "pelvoxa/load.h"
#include "tests/support/song_bytes.h"

namespace {

constexpr int CutPoints = 64;
// A cut inside the first 80 bytes (the signature and the song header's fields) cannot be read.
constexpr size_t SongHeaderFieldsEnd = 80;

class TreeHash {
 public:
  template <typename T>
  void Add(const T* values, size_t count) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(values);
    for (size_t i = 0; i < sizeof(T) * count; ++i) hash_ = (hash_ ^ bytes[i]) * 1099511628211ull;
  }
  uint64_t value() const { return hash_; }

 private:
  uint64_t hash_ = 14695981039346656037ull;
};

// Reads every cell and frame the replayer and the mixer may read, and hashes what they play.
uint64_t WalkTree(const Song& song, const std::string& what) {
  TreeHash hash;
  hash.Add(&song.songLength, 1);
  hash.Add(&song.channelCount, 1);
  hash.Add(&song.patternCount, 1);
  hash.Add(&song.instrumentCount, 1);
  hash.Add(song.orderTable, 256);
  for (int p = 0; p < song.patternCount; ++p) {
    const Pattern& pattern = song.patterns[p];
    EXPECT_GE(pattern.rowCount, 1) << what;
    hash.Add(&pattern.rowCount, 1);
    hash.Add(pattern.cells, static_cast<size_t>(pattern.rowCount) * static_cast<size_t>(song.channelCount));
  }
  for (int i = 0; i < song.instrumentCount; ++i) {
    const Instrument& instrument = song.instruments[i];
    hash.Add(&instrument.sampleCount, 1);
    hash.Add(instrument.sampleForNote, NoteCount);
    for (int j = 0; j < instrument.sampleCount; ++j) {
      const Sample* sample = instrument.samples[j];
      EXPECT_NE(sample, nullptr) << what;
      if (sample == nullptr) continue;
      EXPECT_LE(uint64_t{sample->loopStart} + sample->loopLength, sample->length) << what;
      hash.Add(&sample->length, 1);
      hash.Add(&sample->loopStart, 1);
      hash.Add(&sample->loopLength, 1);
      if (sample->data != nullptr) hash.Add(sample->data, size_t{sample->length} + 8);
    }
  }
  return hash.value();
}

TEST(Truncation, EveryCutOfEveryCorpusFileLoadsWhatItHolds) {
  for (const char* folder : {"songs", "malformed", "ft2suite"}) {
    for (const auto& entry : std::filesystem::directory_iterator(std::string(PELVOXA_CORPUS_DIR) + "/" + folder)) {
      if (entry.path().extension() != ".xm") continue;
      const std::string file = std::string(folder) + "/" + entry.path().filename().string();
      const std::vector<uint8_t> whole = ReadCorpusFile(file);
      ASSERT_FALSE(whole.empty()) << file;
      const SongPtr wholeSong = LoadBytes(whole);
      const uint64_t wholeTree = wholeSong ? WalkTree(*wholeSong, file) : 0;
      for (int cut = 0; cut < CutPoints; ++cut) {
        const std::vector<uint8_t> bytes(whole.begin(), whole.begin() + static_cast<long>(whole.size() * cut / CutPoints));
        const std::string what = file + " cut at " + std::to_string(bytes.size());
        SongLoadReport report;
        const SongPtr song = LoadBytesReporting(bytes, report);
        if (!song) {
          EXPECT_FALSE(report.error.empty()) << what;
          if (wholeSong) {
            EXPECT_LT(bytes.size(), SongHeaderFieldsEnd) << what << ": " << report.error;
          }
          continue;
        }
        const uint64_t tree = WalkTree(*song, what);
        ExpectInfoMatchesSong(ReadSongInfo(std::span<const uint8_t>(bytes)), *song, what);
        if (report.warnings.empty()) {
          EXPECT_EQ(tree, wholeTree) << what << " lost data without a warning";
        }
      }
    }
  }
}

}  // namespace
