// IT 2.14 and 2.15 compressed samples: blocks of a bit stream of delta values whose width changes
// as the data asks. Each block is a 16-bit byte count and that many bytes, and holds up to 32768
// frames of an 8-bit sample or 16384 of a 16-bit one; the delta sums start over at every block.
// IT 2.15 stores the deltas of the deltas. A block cut short by the file's end, a width code the
// format does not have, or a count past the frames asked for ends the data where it goes wrong.
#include "player/it/it_format.h"

#include <algorithm>

namespace {

constexpr int64_t EightBitBlockFrames = 0x8000;
constexpr int64_t SixteenBitBlockFrames = 0x4000;

// Bits in the order the tracker packs them: the lowest bit of each byte first.
class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  // The next `count` bits (1..17), or false when the block has fewer left.
  bool Read(int count, uint32_t& value) {
    if (count > static_cast<int64_t>(bytes_.size()) * 8 - position_) return false;
    value = 0;
    for (int i = 0; i < count; ++i, ++position_) {
      const uint32_t bit = (bytes_[static_cast<size_t>(position_ >> 3)] >> (position_ & 7)) & 1;
      value |= bit << i;
    }
    return true;
  }

 private:
  std::span<const uint8_t> bytes_;
  int64_t position_ = 0;  // bits read
};

// The width codes of one sample size: 8-bit data starts at 9 bits, 16-bit at 17.
struct Widths {
  int start;    // 9 or 17: the widest, and the width each block starts with
  int valueBits;  // 8 or 16
  uint32_t borderRange;  // 8 or 16: how many values above the border code a width
};

// One block's frames into out: false when the stream ends early or names a width the format lacks
// (the frames decoded so far stay).
bool DecodeBlock(std::span<const uint8_t> block, const Widths& widths, bool doubleDelta, int16_t* out, int64_t frames,
                 int64_t& done) {
  BitReader bits(block);
  int width = widths.start;
  int32_t delta = 0;
  int32_t deltaOfDelta = 0;
  const int shiftToTop = 32 - widths.valueBits;
  while (done < frames) {
    if (width < 1 || width > widths.start) return false;
    uint32_t value = 0;
    if (!bits.Read(width, value)) return false;
    if (width < 7) {
      // The value with only the top bit set is an escape: 3 bits name the next width.
      if (value == 1u << (width - 1)) {
        uint32_t code = 0;
        if (!bits.Read(3, code)) return false;
        const int next = static_cast<int>(code) + 1;
        width = next < width ? next : next + 1;
        continue;
      }
    } else if (width < widths.start) {
      // A band of values just below the top of the width's range names the next width.
      const uint32_t border = (((1u << widths.valueBits) - 1) >> (widths.start - width)) - widths.borderRange / 2;
      if (value > border && value <= border + widths.borderRange) {
        const int next = static_cast<int>(value - border);
        width = next < width ? next : next + 1;
        continue;
      }
    } else if (width == widths.start) {
      // The top bit set: the low bits name the next width.
      if (value & (1u << widths.valueBits)) {
        width = static_cast<int>((value + 1) & 0xFF);
        continue;
      }
    }
    // A value narrower than the sample is sign-extended from its own width; the others wrap.
    int32_t sample;
    if (width < widths.valueBits) {
      const int shift = 32 - width;
      sample = static_cast<int32_t>(value << shift) >> shift;
    } else {
      sample = static_cast<int32_t>(value << shiftToTop) >> shiftToTop;
    }
    // The sums wrap as the tracker's registers do (only the low bits are heard): modular arithmetic.
    delta = static_cast<int32_t>(static_cast<uint32_t>(delta) + static_cast<uint32_t>(sample));
    deltaOfDelta = static_cast<int32_t>(static_cast<uint32_t>(deltaOfDelta) + static_cast<uint32_t>(delta));
    const int32_t heard = doubleDelta ? deltaOfDelta : delta;
    const int32_t wrapped = static_cast<int32_t>(static_cast<uint32_t>(heard) << shiftToTop) >> shiftToTop;
    out[done++] = static_cast<int16_t>(widths.valueBits == 8 ? wrapped * 256 : wrapped);
  }
  return true;
}

}  // namespace

ItDecompressed DecompressItSample(std::span<const uint8_t> bytes, int64_t frames, bool sixteenBit, bool it215,
                                  int16_t* out) {
  const Widths widths = sixteenBit ? Widths{17, 16, 16} : Widths{9, 8, 8};
  const int64_t blockFrames = sixteenBit ? SixteenBitBlockFrames : EightBitBlockFrames;
  ItDecompressed result;
  int64_t at = 0;
  while (result.frames < frames) {
    if (at + 2 > static_cast<int64_t>(bytes.size())) break;
    const int64_t length = bytes[static_cast<size_t>(at)] | (bytes[static_cast<size_t>(at) + 1] << 8);
    at += 2;
    const int64_t available = std::min<int64_t>(length, static_cast<int64_t>(bytes.size()) - at);
    const int64_t want = std::min(blockFrames, frames - result.frames);
    int64_t done = 0;
    const bool whole = DecodeBlock(bytes.subspan(static_cast<size_t>(at), static_cast<size_t>(available)), widths,
                                   it215, out + result.frames, want, done);
    result.frames += done;
    at += available;
    if (!whole || available < length) {
      result.damaged = true;
      break;
    }
  }
  result.bytesRead = at;
  return result;
}
