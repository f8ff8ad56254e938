// Every corpus file's outcome: the songs and hostile files either load with these counts and these
// repairs or fail with this reason, and every FastTracker 2 test module loads whole. Run under
// AddressSanitizer + UndefinedBehaviorSanitizer with the other tests.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "pelvoxa/render.h"
#include "pelvoxa/song_info.h"
#include "tests/support/song_bytes.h"

namespace {

using Warnings = std::vector<std::string>;

struct Expected {
  const char* file;
  const char* reason;  // null: loads
  int channels = 0, songLength = 0, patterns = 0, instruments = 0, samples = 0;
  Warnings warnings = {};
};

const Expected corpus[] = {
    // The file ends inside instrument 11 of the 31 it declares (names only, no samples).
    {"songs/JUHO_-_Ihana_paiva.xm", nullptr, 4, 19, 14, 31, 5,
     {"the file ends inside instrument 11; instruments 11 to 31 are empty"}},
    // 4-bit ADPCM samples.
    {"songs/MRHPx-HBTN_LUCiFER.xm", nullptr, 8, 31, 26, 46, 45},
    // The older layout: instruments before patterns, one-byte row counts.
    {"songs/dontyou.xm", nullptr, 8, 32, 21, 21, 20},
    // 23 samples in instrument 1.
    {"songs/grass_near_the_house.xm", nullptr, 16, 14, 13, 7, 29},
    {"songs/roadblas.xm", nullptr, 4, 41, 59, 33, 13},
    {"malformed/load_xm_invalid_comment_length.xm", nullptr, 2, 1, 1, 1, 1},
    // An instrument header size of nearly 4 GiB in a file that ends 33 bytes into the instrument.
    {"malformed/load_xm_invalid_instsize.xm", nullptr, 2, 1, 1, 1, 0,
     {"the order list names pattern 0, which the file does not have; it is empty",
      "the file ends inside instrument 1; instrument 1 is empty"}},
    // A pattern header length of 2^31: its cells follow the 9 bytes of fields, and the file ends
    // inside its packed data, after all 64 rows.
    {"malformed/load_xm_invalid_pattern_length.xm", nullptr, 1, 1, 26, 46, 0,
     {"pattern 0 states a header of 2147483648 bytes, past the end of the file; read as 9",
      "patterns 1 to 25 are missing (the file ends); they are empty",
      "instruments 1 to 46 are missing (the file ends); they are empty"}},
    // A song length of 210 with a 22-byte header: the header holds two order positions, and the
    // others play pattern 0 (they were read from the pattern data, and named patterns up to 152).
    {"malformed/load_xm_orders_mismatch.xm", nullptr, 2, 210, 2, 4, 0,
     {"the song header holds 2 of the 210 order positions; the others play pattern 0",
      "the file ends inside instrument 1; instruments 1 to 4 are empty"}},
    {"malformed/load_xm_zero_samples.xm", "0 channels (the limit is 1..32)"},
    {"malformed/play_xm_bad_env_sustain.xm", nullptr, 4, 1, 1, 1, 1},
    // Instrument 2 states a 263-byte header and no samples; the file ends 33 bytes into it.
    {"malformed/play_xm_bad_instrument.xm", nullptr, 2, 1, 1, 2, 0},
    {"malformed/play_xm_vol_env_clamp.xm", nullptr, 2, 1, 1, 1, 1},
};

TEST(Corpus, EveryFileLoadsWithItsCountsAndRepairsOrFailsWithItsReason) {
  for (const Expected& e : corpus) {
    const std::vector<uint8_t> bytes = ReadCorpusFile(e.file);
    ASSERT_FALSE(bytes.empty()) << e.file;
    SongLoadReport report;
    const SongPtr song = LoadBytesReporting(bytes, report);
    if (e.reason != nullptr) {
      EXPECT_FALSE(song) << e.file;
      EXPECT_EQ(report.error, e.reason) << e.file;
      continue;
    }
    ASSERT_TRUE(song) << e.file << ": " << report.error;
    EXPECT_EQ(song->channelCount, e.channels) << e.file;
    EXPECT_EQ(song->songLength, e.songLength) << e.file;
    EXPECT_EQ(song->patternCount, e.patterns) << e.file;
    EXPECT_EQ(song->instrumentCount, e.instruments) << e.file;
    int samples = 0;
    for (int i = 0; i < song->instrumentCount; ++i) samples += song->instruments[i].sampleCount;
    EXPECT_EQ(samples, e.samples) << e.file;
    EXPECT_EQ(report.warnings, e.warnings) << e.file;
  }
}

TEST(Corpus, EveryTrackerTestModuleLoadsWhole) {
  int modules = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(PELVOXA_CORPUS_DIR) + "/ft2suite")) {
    if (entry.path().extension() != ".xm") continue;
    const std::string name = entry.path().filename().string();
    SongLoadReport report;
    const SongPtr song = LoadBytesReporting(ReadCorpusFile("ft2suite/" + name), report);
    EXPECT_TRUE(song) << name << ": " << report.error;
    EXPECT_EQ(report.warnings, Warnings{}) << name;
    ++modules;
  }
  EXPECT_EQ(modules, 56);
}

// The information walk follows the loader's layout: it lists every instrument that has samples,
// with as many samples as the loader kept, and no instrument the file ends before; and the load
// hands over the same information as ReadSongInfo gives for the bytes alone.
TEST(Corpus, SongInfoListsTheInstrumentsTheLoaderKeeps) {
  for (const char* folder : {"songs", "malformed", "ft2suite", "modsuite", "s3msuite"}) {
    for (const auto& entry : std::filesystem::directory_iterator(std::string(PELVOXA_CORPUS_DIR) + "/" + folder)) {
      const std::string extension = entry.path().extension().string();
      if (extension != ".xm" && extension != ".mod" && extension != ".s3m") continue;
      const std::string file = std::string(folder) + "/" + entry.path().filename().string();
      const std::vector<uint8_t> bytes = ReadCorpusFile(file);
      SongLoadReport report;
      const SongPtr song = LoadBytesReporting(bytes, report);
      if (!song) continue;
      const SongInfo info = ReadSongInfo(std::span<const uint8_t>(bytes));
      if (extension == ".xm") ExpectInfoMatchesSong(info, *song, file);
      EXPECT_EQ(report.info.format, info.format) << file;
      EXPECT_EQ(report.info.title, info.title) << file;
      EXPECT_EQ(report.info.tracker, info.tracker) << file;
      EXPECT_EQ(report.info.version, info.version) << file;
      EXPECT_EQ(report.info.storedPatterns, info.storedPatterns) << file;
      EXPECT_EQ(report.info.message, info.message) << file;
      ASSERT_EQ(report.info.instruments.size(), info.instruments.size()) << file;
      for (size_t i = 0; i < info.instruments.size(); ++i) {
        EXPECT_EQ(report.info.instruments[i].name, info.instruments[i].name) << file << " instrument " << i + 1;
        EXPECT_EQ(report.info.instruments[i].samples.size(), info.instruments[i].samples.size()) << file;
      }
    }
  }
}

// The two songs that only load with ADPCM and more than 16 samples per instrument last as long as
// the peer players play them (frames at 44100 Hz), within 0.5 %.
TEST(Corpus, SongsThatNeedTheExtensionsLastAsLongAsThePeersPlayThem) {
  const struct {
    const char* file;
    double peerFrames;
  } songs[] = {{"songs/MRHPx-HBTN_LUCiFER.xm", 10172226}, {"songs/grass_near_the_house.xm", 8213184}};
  for (const auto& s : songs) {
    const SongPtr song = LoadBytes(ReadCorpusFile(s.file));
    ASSERT_TRUE(song) << s.file;
    EXPECT_NEAR(static_cast<double>(SongLengthFrames(song.get())), s.peerFrames, s.peerFrames * 0.005) << s.file;
  }
}

// MRHPx's samples are all ADPCM. Decoded as stored they are music: none drifts away from zero (a
// misread table or a lost wrap-around would), and their frames hash to the value pinned when the
// song's render was matched against a peer player's (loudness per 0.1 s correlating 0.99, the same
// share of high-frequency energy).
TEST(Corpus, AdpcmSongDecodesWithoutDrift) {
  const SongPtr song = LoadBytes(ReadCorpusFile("songs/MRHPx-HBTN_LUCiFER.xm"));
  ASSERT_TRUE(song);
  uint64_t hash = 14695981039346656037ull;
  int decoded = 0;
  for (int i = 0; i < song->instrumentCount; ++i) {
    const Instrument& instrument = song->instruments[i];
    for (int j = 0; j < instrument.sampleCount; ++j) {
      const Sample& sample = *instrument.samples[j];
      if (sample.length == 0) continue;
      double sum = 0, squares = 0;
      for (uint32_t k = 0; k < sample.length; ++k) {
        sum += sample.data[k];
        squares += double{1.0} * sample.data[k] * sample.data[k];
        const auto value = static_cast<uint16_t>(sample.data[k]);
        hash = (hash ^ (value & 0xFF)) * 1099511628211ull;
        hash = (hash ^ (value >> 8)) * 1099511628211ull;
      }
      const double mean = sum / sample.length, rms = std::sqrt(squares / sample.length);
      EXPECT_LT(std::abs(mean), rms / 2) << "instrument " << i + 1;
      ++decoded;
    }
  }
  EXPECT_EQ(decoded, 14);
  EXPECT_EQ(hash, 12583701479747031969ull);
}

}  // namespace
