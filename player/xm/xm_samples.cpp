// XM sample data: delta-coded 8- and 16-bit frames decoded into signed 16-bit data with 8 extra
// frames and the loop-end frame that the mixer's interpolation reads, or plain PCM from a hook.
#include <algorithm>
#include <cstdlib>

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

void WriteLoopEndFrame(Sample& sample) {
  const uint32_t end = sample.loopStart + sample.loopLength;
  if (sample.loopMode == LoopPingPong) sample.data[end] = sample.data[end - 1];
  if (sample.loopMode == LoopForward) sample.data[end] = sample.data[sample.loopStart];
}

}  // namespace

XmPartResult LoadXmSampleData(Song* song, XmInput& input, int index, int sampleIndex, uint32_t storedBytes,
                              int64_t& missingBudget) {
  // The sample is the loader's to fill until the load is done.
  Sample& sample = const_cast<Sample&>(*song->instruments[index].samples[sampleIndex]);
  const int64_t start = input.Tell();
  const int64_t bytesPerFrame = sample.bits / 8;
  const int64_t wanted = bytesPerFrame * sample.length;
  const int64_t present = std::min(wanted, input.Remaining());
  const int64_t keptMissing = std::min(wanted - present, missingBudget);
  missingBudget -= keptMissing;
  sample.length = static_cast<uint32_t>((present + keptMissing) / bytesPerFrame);
  NormalizeSampleLoop(sample);
  if (sample.length == 0) {
    input.SeekTo(start + storedBytes);
    sample.bits = 16;
    return present < wanted ? XmPartResult::SourceEnded : XmPartResult::Loaded;
  }

  const int64_t byteCount = bytesPerFrame * sample.length;
  sample.data = static_cast<int16_t*>(std::calloc(sample.length + ExtraFrames, sizeof(int16_t)));
  if (sample.data == nullptr) {
    input.Fail("out of memory for instrument %d sample %d", index + 1, sampleIndex + 1);
    return XmPartResult::Rejected;
  }
  int64_t framesRead = sample.length;
  if (song->sampleDataHook != nullptr) {
    song->sampleDataHook(sample.data, static_cast<int32_t>(byteCount), sample.bits, index, sampleIndex);
  } else {
    framesRead = input.ReadUpTo(sample.data, std::min(byteCount, present)) / bytesPerFrame;
  }
  // Skipping by the stored count passes the odd byte of a 16-bit sample, so the next sample's
  // data is read from where it starts.
  input.SeekTo(start + storedBytes);

  if (sample.bits == 8) {
    WidenBytesInPlace(sample.data, sample.length);
  } else {
    DecodeLittleEndianInPlace(sample.data, sample.length);
  }
  sample.bits = 16;
  if (song->sampleDataHook == nullptr) {
    DecodeDeltas(sample.data, static_cast<uint32_t>(framesRead));
    // Frames the source lacks are silence, not the last value held.
    std::fill(sample.data + framesRead, sample.data + sample.length, int16_t{0});
  }
  WriteLoopEndFrame(sample);
  return present < wanted ? XmPartResult::SourceEnded : XmPartResult::Loaded;
}
