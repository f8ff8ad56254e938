// Every corpus file's outcome: the songs and hostile files either load with these counts or fail
// with this reason. Run under AddressSanitizer + UndefinedBehaviorSanitizer with the other tests.
#include <gtest/gtest.h>

#include "tests/support/song_bytes.h"

namespace {

struct Expected {
  const char* file;
  const char* reason;  // null: loads
  int channels = 0, songLength = 0, patterns = 0, instruments = 0, samples = 0;
};

const Expected corpus[] = {
    {"songs/JUHO_-_Ihana_paiva.xm", nullptr, 4, 19, 14, 31, 5},
    // 4-bit delta-compressed samples.
    {"songs/MRHPx-HBTN_LUCiFER.xm",
     "instrument 1 sample 1 is stored compressed (reserved byte 0xAD), which is not supported"},
    // The older layout: instruments before patterns, one-byte row counts.
    {"songs/dontyou.xm", nullptr, 8, 32, 21, 21, 20},
    {"songs/grass_near_the_house.xm", "instrument 1 has 23 samples (the limit is 16)"},
    {"songs/roadblas.xm", nullptr, 4, 41, 59, 33, 13},
    {"malformed/load_xm_invalid_comment_length.xm", nullptr, 2, 1, 1, 1, 1},
    // An instrument header size of nearly 4 GiB: the instrument after it is cut off and empty.
    {"malformed/load_xm_invalid_instsize.xm", nullptr, 2, 1, 1, 1, 0},
    {"malformed/load_xm_invalid_pattern_length.xm", "the file ends inside pattern 1"},
    // A song length of 210 with a 22-byte header: the order list runs into the pattern data and
    // names patterns up to 152, all empty.
    {"malformed/load_xm_orders_mismatch.xm", nullptr, 2, 210, 153, 4, 0},
    {"malformed/load_xm_zero_samples.xm", "0 channels (the limit is 1..32)"},
    {"malformed/play_xm_bad_env_sustain.xm", nullptr, 4, 1, 1, 1, 1},
    {"malformed/play_xm_bad_instrument.xm", nullptr, 2, 1, 1, 2, 0},
    {"malformed/play_xm_vol_env_clamp.xm", nullptr, 2, 1, 1, 1, 1},
};

TEST(Corpus, EveryFileLoadsWithItsCountsOrFailsWithItsReason) {
  for (const Expected& e : corpus) {
    const std::vector<uint8_t> bytes = ReadCorpusFile(e.file);
    ASSERT_FALSE(bytes.empty()) << e.file;
    std::string why;
    const SongPtr song = LoadBytes(bytes, &why);
    if (e.reason != nullptr) {
      EXPECT_FALSE(song) << e.file;
      EXPECT_EQ(why, e.reason) << e.file;
      continue;
    }
    ASSERT_TRUE(song) << e.file << ": " << why;
    EXPECT_EQ(song->channelCount, e.channels) << e.file;
    EXPECT_EQ(song->songLength, e.songLength) << e.file;
    EXPECT_EQ(song->patternCount, e.patterns) << e.file;
    EXPECT_EQ(song->instrumentCount, e.instruments) << e.file;
    int samples = 0;
    for (int i = 0; i < song->instrumentCount; ++i) samples += song->instruments[i].sampleCount;
    EXPECT_EQ(samples, e.samples) << e.file;
  }
}

}  // namespace
