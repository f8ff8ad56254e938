// Renders kept in memory.
#include "tests/support/render_pcm.h"

std::vector<int16_t> RenderPcm(Player& player, const Song* song, int64_t frames) {
  std::vector<int16_t> pcm;
  player.Render(song, frames, [&pcm](const int16_t* block, int32_t count) {
    // Each block holds count stereo frames, so 2 * count interleaved values are appended;
    // returning true lets the render go on.
    pcm.insert(pcm.end(), block, block + 2 * count);
    return true;
  });
  return pcm;
}

std::vector<int16_t> RenderPcm(const Song* song, int64_t frames) {
  Player player;
  return RenderPcm(player, song, frames);
}
