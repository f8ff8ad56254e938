// The loudest frame of every 256 of each sample of a song, for the channel levels: a voice's
// level in a block is the peak of the chunks its play position went through, times its gain. A
// player builds the table when its playback or reading begins; the song itself is only read.
#pragma once

#include <cstdint>
#include <vector>

#include "pelvoxa/song.h"

constexpr int32_t PeakChunkShift = 8;  // 256 frames a chunk

class SamplePeaks {
 public:
  // One pass over every sample of the song (each counted once, by Sample::index).
  void Build(const Song& song);
  // The peak, 0..32768, of the chunks that frames first..last of the sample lie in, both clamped
  // to the sample; 0 for a sample the song does not number or that has no frames.
  int32_t PeakOf(const Sample& sample, int64_t first, int64_t last) const;

 private:
  std::vector<uint16_t> peaks_;  // every sample's chunks, one after another
  // Per Sample::index: its first chunk in peaks_ (-1: none) and its count of chunks, which bounds
  // every lookup whatever sample asks.
  std::vector<int64_t> start_;
  std::vector<int64_t> chunks_;
};
