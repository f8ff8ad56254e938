// The table of chunk peaks, built once per playback from the loaded samples' frames.
#include "player/sync/sample_peaks.h"

#include <algorithm>
#include <cstdlib>

// Each sample index gets its own run of chunk peaks in peaks_: start_ holds where that run begins
// (-1 for none) and chunks_ holds its length.
void SamplePeaks::Build(const Song& song) {
  peaks_.clear();
  start_.assign(static_cast<size_t>(std::max(song.sampleCount, 0)), -1);
  chunks_.assign(start_.size(), 0);
  for (int i = 0; i < song.instrumentCount; ++i) {
    const Instrument& instrument = song.instruments[i];
    for (int j = 0; j < instrument.sampleCount; ++j) {
      const Sample* sample = instrument.samples[j];
      if (sample == nullptr || sample->index < 0 || sample->index >= song.sampleCount) continue;
      int64_t& start = start_[static_cast<size_t>(sample->index)];
      // A sample shared by a second instrument keeps the run built the first time; a sample
      // without data or frames stays at -1, so PeakOf gives 0 for it.
      if (start >= 0 || sample->data == nullptr || sample->length == 0) continue;
      start = static_cast<int64_t>(peaks_.size());
      for (uint32_t chunk = 0; chunk < sample->length; chunk += 1u << PeakChunkShift) {
        // The last chunk may hold fewer frames than the rest.
        const uint32_t end = std::min<uint32_t>(sample->length, chunk + (1u << PeakChunkShift));
        int32_t peak = 0;
        for (uint32_t k = chunk; k < end; ++k) peak = std::max(peak, std::abs(int32_t{sample->data[k]}));
        peaks_.push_back(static_cast<uint16_t>(peak));
      }
      chunks_[static_cast<size_t>(sample->index)] = static_cast<int64_t>(peaks_.size()) - start;
    }
  }
}

// The result is the largest absolute frame value over every chunk the range touches, so it can
// take in up to a chunk beyond each end.
int32_t SamplePeaks::PeakOf(const Sample& sample, int64_t first, int64_t last) const {
  if (sample.index < 0 || static_cast<size_t>(sample.index) >= start_.size() || sample.length == 0) return 0;
  const int64_t start = start_[static_cast<size_t>(sample.index)];
  if (start < 0) return 0;
  const int64_t lastFrame = int64_t{sample.length} - 1;
  first = std::clamp<int64_t>(first, 0, lastFrame);
  // A reversed or outside range shrinks to one frame at the sample's edge.
  last = std::clamp<int64_t>(last, first, lastFrame);
  const int64_t lastChunk = std::min(last >> PeakChunkShift, chunks_[static_cast<size_t>(sample.index)] - 1);
  int32_t peak = 0;
  // With a shift of 8, frames 300..700 read chunks 1 and 2.
  for (int64_t chunk = first >> PeakChunkShift; chunk <= lastChunk; ++chunk) {
    peak = std::max<int32_t>(peak, peaks_[static_cast<size_t>(start + chunk)]);
  }
  return peak;
}
