// Golden hash of the PCM of the intro song's first 10 seconds: guards the whole path (replayer,
// mixer, conversion) against unnoticed changes. The per-tick traces say what broke; this says that
// something did. Regenerate with scripts/regen-goldens.sh.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pelvoxa/default_player.h"
#include "pelvoxa/player.h"
#include "pelvoxa/render.h"
#include "pelvoxa/load.h"
#include "tests/support/replayer_trace.h"

namespace {

// FNV-1a over the little-endian bytes of the 16-bit values.
struct Fnv1a {
  uint64_t hash = 14695981039346656037ull;
  void Add(uint8_t byte) { hash = (hash ^ byte) * 1099511628211ull; }
};

}  // namespace

TEST(GoldenPcm, IntroSongFirstTenSeconds) {
  SongLoadReport report;
  Song* song = LoadSongFromFile(std::string(PELVOXA_SOURCE_DIR) + "/assets/song.xm", &report);
  ASSERT_NE(song, nullptr) << report.error;
  Fnv1a fnv;
  // The intro plays its song by the player's own rules (the classic LoadSong's default).
  Player player;
  PlayerSettings settings;
  settings.profile = PlaybackProfile::Native;
  ASSERT_TRUE(player.SetSettings(settings));
  const RenderResult result = player.Render(song, int64_t{10} * MixRate, [&fnv](const int16_t* pcm, int32_t frames) {
    for (int32_t i = 0; i < 2 * frames; ++i) {
      const auto value = static_cast<uint16_t>(pcm[i]);
      fnv.Add(static_cast<uint8_t>(value & 0xFF));
      fnv.Add(static_cast<uint8_t>(value >> 8));
    }
    return true;
  });
  FreeSong(song);
  ASSERT_EQ(result.end, RenderEnd::Limit);
  ASSERT_EQ(result.frames, int64_t{10} * MixRate);

  char text[32];
  std::snprintf(text, sizeof text, "%016" PRIx64 "\n", fnv.hash);
  const std::string path = std::string(PELVOXA_SOURCE_DIR) + "/tests/golden/song_pcm_10s.fnv1a";
  if (std::getenv("PELVOXA_REGEN_GOLDENS") != nullptr) {
    ASSERT_TRUE(WriteTextFile(path, text)) << path;
    return;
  }
  EXPECT_EQ(ReadTextFile(path), text) << "the intro song's first 10 s sound different; if intended, run "
                                         "scripts/regen-goldens.sh";
}
