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

// The first `frames` frames as stored (1 byte: 8-bit, to 16 bits; 2 bytes: the file's little-endian
// 16-bit frames) to native 16-bit frames. The frames after them are left as they are: zero, as
// allocated.
void WidenInPlace(int16_t* data, uint32_t frames, int bytesPerFrame) {
  if (bytesPerFrame == 1) {
    WidenBytesInPlace(data, frames);
  } else {
    DecodeLittleEndianInPlace(data, frames);
  }
}

// The sizes of one sample's data, each with one meaning: what its header states, what the file
// holds of it, and how many frames the sample keeps.
struct SampleDataSizes {
  uint32_t statedFrames;   // the header's length, in frames
  int bytesPerFrame;       // as stored: 1 for 8-bit and ADPCM frames, 2 for 16-bit ones
  int64_t storedBytes;     // the bytes the data takes in the file
  int64_t presentBytes;    // of those, the bytes the file holds
  int64_t presentFrames;   // the frames whose stored bytes are all present
  int64_t silentFrames;    // frames the file lacks that the sample keeps, as silence
  int64_t KeptFrames() const { return presentFrames + silentFrames; }
  bool Cut() const { return presentBytes < storedBytes; }
};

// The frames the file lacks become silence as long as the silence budget (bytes of data missing)
// lasts; past it the sample ends where the file does.
SampleDataSizes SizesOf(const Sample& sample, const XmSampleData& stored, int64_t remaining,
                        int64_t silenceBudget) {
  SampleDataSizes sizes{};
  sizes.statedFrames = sample.length;
  sizes.bytesPerFrame = sample.bits / 8;
  sizes.storedBytes = stored.storedBytes;
  sizes.presentBytes = std::min(stored.storedBytes, remaining);
  if (stored.adpcm) {
    // The 16-byte delta table, then two frames a byte.
    sizes.presentFrames = std::clamp<int64_t>(2 * (sizes.presentBytes - XmAdpcmTableSize), 0, sizes.statedFrames);
  } else {
    sizes.presentFrames = std::min<int64_t>(sizes.presentBytes / sizes.bytesPerFrame, sizes.statedFrames);
  }
  sizes.silentFrames = std::min<int64_t>(sizes.statedFrames - sizes.presentFrames, silenceBudget / sizes.bytesPerFrame);
  return sizes;
}

void ReportCut(XmInput& input, int index, int sampleIndex, const SampleDataSizes& sizes) {
  if (sizes.KeptFrames() == sizes.statedFrames) {
    input.Warn("instrument %d sample %d ends after %lld of %u frames; the rest is silent", index + 1,
               sampleIndex + 1, static_cast<long long>(sizes.presentFrames), sizes.statedFrames);
  } else {
    input.Warn("instrument %d sample %d ends after %lld of %u frames; it is silent from there and shortened to %lld",
               index + 1, sampleIndex + 1, static_cast<long long>(sizes.presentFrames), sizes.statedFrames,
               static_cast<long long>(sizes.KeptFrames()));
  }
}

void WriteLoopEndFrame(Sample& sample) {
  const uint32_t end = sample.loopStart + sample.loopLength;
  if (sample.loopMode == LoopPingPong) sample.data[end] = sample.data[end - 1];
  if (sample.loopMode == LoopForward) sample.data[end] = sample.data[sample.loopStart];
}

// Fills sample.data (kept frames + ExtraFrames, zeroed) with the frames: from the hook, decoded from
// ADPCM, or read and delta-decoded; the frames the file lacks stay silent (zero), not the last value
// held. All become 16-bit.
void DecodeFrames(Song* song, XmInput& input, Sample& sample, const XmSampleData& stored,
                  const SampleDataSizes& sizes, int index, int sampleIndex) {
  const auto kept = static_cast<uint32_t>(sizes.KeptFrames());
  if (song->sampleDataHook != nullptr) {
    const auto byteCount = static_cast<int32_t>(int64_t{kept} * sizes.bytesPerFrame);
    song->sampleDataHook(sample.data, byteCount, sizes.bytesPerFrame * 8, index, sampleIndex);
    WidenInPlace(sample.data, kept, sizes.bytesPerFrame);
  } else if (stored.adpcm) {
    std::vector<uint8_t> bytes(static_cast<size_t>(sizes.presentBytes));
    input.Read(bytes.data(), sizes.presentBytes);
    const auto frames = static_cast<uint32_t>(sizes.presentFrames);
    DecodeXmAdpcm(bytes.data(), sizes.presentBytes, reinterpret_cast<int8_t*>(sample.data), frames);
    WidenInPlace(sample.data, frames, sizes.bytesPerFrame);
  } else {
    const int64_t bytesRead = input.ReadUpTo(sample.data, sizes.presentFrames * sizes.bytesPerFrame);
    const auto framesRead = static_cast<uint32_t>(bytesRead / sizes.bytesPerFrame);
    // A reader that comes up short may leave the first byte of a 16-bit frame: clear what it read
    // beyond whole frames.
    std::fill(sample.data + framesRead, sample.data + sizes.presentFrames, int16_t{0});
    WidenInPlace(sample.data, framesRead, sizes.bytesPerFrame);
    DecodeDeltas(sample.data, framesRead);
  }
}

}  // namespace

XmPartResult LoadXmSampleData(Song* song, XmInput& input, int index, int sampleIndex, const XmSampleData& stored,
                              int64_t& silenceBudget) {
  // The sample is the loader's to fill until the load is done.
  Sample& sample = const_cast<Sample&>(*song->instruments[index].samples[sampleIndex]);
  const int64_t start = input.Tell();
  const SampleDataSizes sizes = SizesOf(sample, stored, input.Remaining(), silenceBudget);
  const XmPartResult result = sizes.Cut() ? XmPartResult::SourceEnded : XmPartResult::Loaded;
  if (input.InformationOnly()) {
    sample.length = 0;
    NormalizeSampleLoop(sample);
    sample.bits = 16;
    input.SeekTo(start + sizes.storedBytes);
    return result;
  }
  silenceBudget -= sizes.silentFrames * sizes.bytesPerFrame;
  sample.length = static_cast<uint32_t>(sizes.KeptFrames());
  NormalizeSampleLoop(sample);
  if (sizes.Cut() && sizes.presentBytes > 0) ReportCut(input, index, sampleIndex, sizes);
  if (sample.length > 0) {
    sample.data = static_cast<int16_t*>(std::calloc(sample.length + ExtraFrames, sizeof(int16_t)));
    if (sample.data == nullptr) {
      input.Fail("out of memory for instrument %d sample %d", index + 1, sampleIndex + 1);
      return XmPartResult::Rejected;
    }
    DecodeFrames(song, input, sample, stored, sizes, index, sampleIndex);
    WriteLoopEndFrame(sample);
  }
  sample.bits = 16;
  // Skipping by the stored count passes the odd byte of a 16-bit sample, so the next sample's
  // data is read from where it starts.
  input.SeekTo(start + sizes.storedBytes);
  return result;
}
