// The test songs' ADPCM encoder: delta table by frequency, nearest entry per frame.
#include "tests/support/adpcm_encoder.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace {

constexpr int TableSize = 16;

// Deltas are counted as bytes, so -1 and 255 share a bucket, and the running value starts at 0.
// The stable sort breaks ties by ascending byte. For example, frames 0, 1, 2 give deltas 0, 1, 1,
// so the table starts 1, 0, 2.
std::array<int8_t, TableSize> FrequentDeltas(const std::vector<int16_t>& frames) {
  std::array<int, 256> counts{};
  int previous = 0;
  for (int16_t frame : frames) {
    counts[static_cast<uint8_t>(frame - previous)]++;
    previous = frame;
  }
  std::array<int, 256> order{};
  for (int i = 0; i < 256; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return counts[a] > counts[b]; });
  std::array<int8_t, TableSize> table{};
  for (int i = 0; i < TableSize; ++i) table[i] = static_cast<int8_t>(static_cast<uint8_t>(order[i]));
  return table;
}

}  // namespace

std::vector<uint8_t> EncodeAdpcm(const std::vector<int16_t>& frames) {
  const std::array<int8_t, TableSize> table = FrequentDeltas(frames);
  // Sixteen table bytes, then one byte per two frames, rounded up.
  std::vector<uint8_t> bytes(TableSize + (frames.size() + 1) / 2, 0);
  for (int i = 0; i < TableSize; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(table[i]);
  uint8_t value = 0;
  for (size_t k = 0; k < frames.size(); ++k) {
    int best = 0, bestDistance = 256;
    for (int i = 0; i < TableSize; ++i) {
      // The running value wraps in 8 bits. On a tie the lower table index wins, because only a
      // strictly smaller distance replaces best.
      const auto landed = static_cast<int8_t>(static_cast<uint8_t>(value + table[i]));
      const int distance = std::abs(landed - frames[k]);
      if (distance < bestDistance) {
        best = i;
        bestDistance = distance;
      }
    }
    value = static_cast<uint8_t>(value + table[best]);
    // Even frames go in the low nibble and odd frames in the high nibble.
    bytes[TableSize + k / 2] |= static_cast<uint8_t>(k % 2 == 0 ? best : best << 4);
  }
  return bytes;
}
