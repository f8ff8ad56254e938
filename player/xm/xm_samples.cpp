// XM sample data: delta-coded 8- and 16-bit frames decoded into signed 16-bit data with 8 extra
// frames and the loop-end frame that the mixer's interpolation reads, or plain PCM from a hook.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "player/xm/xm_format.h"

namespace {

constexpr int ExtraFrames = 8;

// 8-bit values become the high byte. Runs backwards so the bytes, read into the front of the
// frame array, are widened in place: frame k lands at bytes 2k..2k+1, never below byte k.
void WidenBytesInPlace(int16_t* data, uint32_t length) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  for (uint32_t k = length; k-- > 0;) {
    const uint8_t byte = bytes[k];
    data[k] = static_cast<int16_t>(static_cast<uint16_t>(byte << 8));
  }
}

void DecodeLittleEndianInPlace(int16_t* data, uint32_t length) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  for (uint32_t k = 0; k < length; ++k) {
    const uint16_t value = static_cast<uint16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8));
    data[k] = static_cast<int16_t>(value);
  }
}

// Each stored value is the difference to the previous frame; sums wrap in 16 bits.
void DecodeDeltas(int16_t* data, uint32_t frames) {
  uint16_t previous = 0;
  for (uint32_t k = 0; k < frames; ++k) {
    previous = static_cast<uint16_t>(previous + static_cast<uint16_t>(data[k]));
    data[k] = static_cast<int16_t>(previous);
  }
}

// The first `frames` 8-bit frames to 16 bits, or the file's little-endian 16-bit frames to native
// ones; bits becomes 16. The frames after them are left as they are: zero, as allocated.
void WidenInPlace(Sample& sample, uint32_t frames) {
  if (sample.bits == 8) {
    WidenBytesInPlace(sample.data, frames);
  } else {
    DecodeLittleEndianInPlace(sample.data, frames);
  }
  sample.bits = 16;
}

// Frames whose stored bytes are all among the first `present` bytes of the sample's data.
int64_t FramesIn(const Sample& sample, const XmSampleData& stored, int64_t present) {
  if (stored.adpcm) return std::clamp<int64_t>(2 * (present - XmAdpcmTableSize), 0, sample.length);
  return std::min<int64_t>(present / (sample.bits / 8), sample.length);
}

void ReportCut(XmInput& input, int index, int sampleIndex, int64_t framesPresent, uint32_t statedFrames,
               uint32_t length) {
  if (length == statedFrames) {
    input.Warn("instrument %d sample %d ends after %lld of %u frames; the rest is silent", index + 1,
               sampleIndex + 1, static_cast<long long>(framesPresent), statedFrames);
  } else {
    input.Warn("instrument %d sample %d ends after %lld of %u frames; it is silent from there and shortened to %u",
               index + 1, sampleIndex + 1, static_cast<long long>(framesPresent), statedFrames, length);
  }
}

void WriteLoopEndFrame(Sample& sample) {
  const uint32_t end = sample.loopStart + sample.loopLength;
  if (sample.loopMode == LoopPingPong) sample.data[end] = sample.data[end - 1];
  if (sample.loopMode == LoopForward) sample.data[end] = sample.data[sample.loopStart];
}

}  // namespace

XmPartResult LoadXmSampleData(Song* song, XmInput& input, int index, int sampleIndex, const XmSampleData& stored,
                              int64_t& missingBudget) {
  // The sample is the loader's to fill until the load is done.
  Sample& sample = const_cast<Sample&>(*song->instruments[index].samples[sampleIndex]);
  const int64_t start = input.Tell();
  const uint32_t statedFrames = sample.length;
  const int64_t present = std::min(stored.storedBytes, input.Remaining());
  const int64_t framesPresent = FramesIn(sample, stored, present);
  const int64_t keptMissing = std::min<int64_t>(statedFrames - framesPresent, missingBudget / (sample.bits / 8));
  missingBudget -= keptMissing * (sample.bits / 8);
  sample.length = static_cast<uint32_t>(framesPresent + keptMissing);
  NormalizeSampleLoop(sample);
  const bool cut = present < stored.storedBytes;
  if (cut && present > 0) ReportCut(input, index, sampleIndex, framesPresent, statedFrames, sample.length);
  const XmPartResult result = !cut ? XmPartResult::Loaded : XmPartResult::SourceEnded;
  if (sample.length == 0) {
    input.SeekTo(start + stored.storedBytes);
    sample.bits = 16;
    return result;
  }

  sample.data = static_cast<int16_t*>(std::calloc(sample.length + ExtraFrames, sizeof(int16_t)));
  if (sample.data == nullptr) {
    input.Fail("out of memory for instrument %d sample %d", index + 1, sampleIndex + 1);
    return XmPartResult::Rejected;
  }
  if (song->sampleDataHook != nullptr) {
    const int32_t byteCount = static_cast<int32_t>(int64_t{sample.length} * (sample.bits / 8));
    song->sampleDataHook(sample.data, byteCount, sample.bits, index, sampleIndex);
    WidenInPlace(sample, sample.length);
  } else if (stored.adpcm) {
    std::vector<uint8_t> bytes(static_cast<size_t>(present));
    input.Read(bytes.data(), present);
    const auto frames = static_cast<uint32_t>(framesPresent);
    DecodeXmAdpcm(bytes.data(), present, reinterpret_cast<int8_t*>(sample.data), frames);
    WidenInPlace(sample, frames);
  } else {
    // Frames the source lacks stay silent (zero), not the last value held.
    const auto framesRead = static_cast<uint32_t>(
        input.ReadUpTo(sample.data, framesPresent * (sample.bits / 8)) / (sample.bits / 8));
    // A reader that comes up short may leave the first byte of a 16-bit frame: clear what it read
    // beyond whole frames.
    std::fill(sample.data + framesRead, sample.data + framesPresent, int16_t{0});
    WidenInPlace(sample, framesRead);
    DecodeDeltas(sample.data, framesRead);
  }
  // Skipping by the stored count passes the odd byte of a 16-bit sample, so the next sample's
  // data is read from where it starts.
  input.SeekTo(start + stored.storedBytes);
  WriteLoopEndFrame(sample);
  return result;
}
