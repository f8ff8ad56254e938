// Rendered PCM for comparisons: a whole render kept in memory, on a player of the test's or a fresh one.
#pragma once

#include <cstdint>
#include <vector>

#include "pelvoxa/player.h"

// The first frames of the song (RenderUntilEnd: up to its end), 2 values a frame.
std::vector<int16_t> RenderPcm(Player& player, const Song* song, int64_t frames);
std::vector<int16_t> RenderPcm(const Song* song, int64_t frames);
