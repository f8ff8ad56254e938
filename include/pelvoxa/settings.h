// The player's default output settings, those the intro plays with, and the frame counts derived
// from them. PlayerSettings (player.h) chooses others per player.
#pragma once

#include <cstdint>

constexpr int32_t MixRate = 44100;            // output frames per second
constexpr int32_t BufferMilliseconds = 1000;  // the ring holds twice this, in whole blocks
constexpr int32_t BlockFrames = (MixRate * 20 / 1000 + 3) / 4 * 4;               // 884
constexpr int32_t RingFrames = (BufferMilliseconds / 20) * BlockFrames * 2;      // 88400
constexpr int32_t BlockCount = RingFrames / BlockFrames;                         // 100
constexpr int32_t RampLength = MixRate * 128 / 44100;                            // 128
