// 4-bit ADPCM sample data, an extension some trackers write for 8-bit samples: a table of 16
// signed deltas, then one byte per two frames holding two table indices, low nibble first. The
// running sum of the deltas, wrapping in 8 bits, gives the sample values.
#include <algorithm>

#include "player/xm/xm_format.h"

uint32_t DecodeXmAdpcm(const uint8_t* stored, int64_t storedCount, int8_t* frames, uint32_t frameCount) {
  std::fill(frames, frames + frameCount, int8_t{0});
  if (storedCount < XmAdpcmTableSize) return 0;
  const uint8_t* table = stored;
  const uint8_t* indices = stored + XmAdpcmTableSize;
  const int64_t indexBytes = storedCount - XmAdpcmTableSize;
  const uint32_t reached =
      static_cast<uint32_t>(std::min<int64_t>(frameCount, 2 * std::min<int64_t>(indexBytes, (frameCount + 1) / 2)));
  uint8_t value = 0;
  for (uint32_t k = 0; k < reached; ++k) {
    const uint8_t pair = indices[k / 2];
    const uint8_t index = (k % 2 == 0) ? (pair & 0x0F) : (pair >> 4);
    value = static_cast<uint8_t>(value + table[index]);
    frames[k] = static_cast<int8_t>(value);
  }
  return reached;
}
