// IT's sample headers and data: 8- or 16-bit, signed or unsigned, little- or big-endian, plain,
// delta or ADPCM, IT 2.14/2.15 compressed, mono or stereo (heard as the mean of its sides), with a
// loop and a sustain loop each forward or ping-pong, default and global volume, default panning,
// C-5 speed and auto-vibrato. Data the file cuts short plays as far as it goes; each repair is one
// warning.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "player/it/it_loader.h"
#include "player/source/song_records.h"
#include "player/xm/xm_format.h"

namespace {

constexpr uint8_t MaxVolume = 64;
constexpr uint8_t MaxAutoVibrato = 64;

struct StoredSample {
  uint8_t flags;
  uint8_t convert;
  int64_t dataAt;
  bool sixteen() const { return flags & ItSampleSixteenBit; }
  bool stereo() const { return flags & ItSampleStereo; }
  bool compressed() const { return flags & ItSampleCompressed; }
  bool adpcm() const { return convert == ItConvertAdpcm && !sixteen() && !compressed(); }
};

// One loop of the header (start, end after its last frame), held inside the sample: a loop that ends
// past the sample is cut at its end, an empty one dropped; both with a warning.
void TakeLoop(const ByteReader& reader, int number, const char* which, uint32_t begin, uint32_t end, bool on,
              bool pingPong, uint32_t length, uint8_t& mode, uint32_t& start, uint32_t& span) {
  mode = LoopNone;
  start = 0;
  span = 0;
  if (!on) return;
  if (end > length) {
    reader.Warn("sample %d: its %s ends past its end; it is cut there", number, which);
    end = length;
  }
  if (begin >= end) {
    reader.Warn("sample %d: its %s is empty; it does not loop", number, which);
    return;
  }
  mode = pingPong ? LoopPingPong : LoopForward;
  start = begin;
  span = end - begin;
}

int16_t PlainFrame(std::span<const uint8_t> data, int64_t frame, const StoredSample& stored) {
  if (stored.sixteen()) {
    const auto at = static_cast<size_t>(2 * frame);
    const bool bigEndian = stored.convert & ItConvertBigEndian;
    uint16_t value = bigEndian ? static_cast<uint16_t>((data[at] << 8) | data[at + 1])
                               : static_cast<uint16_t>(data[at] | (data[at + 1] << 8));
    if ((stored.convert & ItConvertSigned) == 0) value ^= 0x8000;
    return static_cast<int16_t>(value);
  }
  uint8_t value = data[static_cast<size_t>(frame)];
  if ((stored.convert & ItConvertSigned) == 0) value ^= 0x80;
  return static_cast<int16_t>(static_cast<int8_t>(value) * 256);
}

// One side of plain data: `frames` frames from data into out; deltas summed where the file stores
// them so (wrapping at the sample's width).
void DecodePlain(std::span<const uint8_t> data, int64_t frames, const StoredSample& stored, int16_t* out) {
  int16_t sum = 0;
  for (int64_t k = 0; k < frames; ++k) {
    int16_t value = PlainFrame(data, k, stored);
    if (stored.convert & ItConvertDelta) {
      if (stored.sixteen()) {
        sum = static_cast<int16_t>(static_cast<uint16_t>(sum) + static_cast<uint16_t>(value));
      } else {
        sum = static_cast<int16_t>(static_cast<int8_t>((sum >> 8) + (value >> 8)) * 256);
      }
      value = sum;
    }
    out[k] = value;
  }
}

// The frames of a sample's data: its left side (or its only one) into left and, for stereo, its
// right into right. Returns the frames both sides hold; reports damage.
int64_t DecodeSides(const ByteReader& reader, int number, const StoredSample& stored, int64_t length,
                    std::vector<int16_t>& left, std::vector<int16_t>& right) {
  const int64_t remaining = std::max<int64_t>(reader.Size() - stored.dataAt, 0);
  const std::span<const uint8_t> bytes = reader.Bytes(stored.dataAt, remaining);
  const int sides = stored.stereo() ? 2 : 1;
  if (stored.compressed()) {
    // At least one bit a frame: no block stream yields more frames than eight a byte.
    const int64_t frames = std::min<int64_t>(length, 8 * static_cast<int64_t>(bytes.size()));
    left.assign(static_cast<size_t>(frames), 0);
    ItDecompressed first = DecompressItSample(bytes, frames, stored.sixteen(), stored.convert & ItConvertDelta, left.data());
    int64_t held = first.frames;
    bool damaged = first.damaged;
    if (sides == 2 && held == frames) {
      right.assign(static_cast<size_t>(frames), 0);
      const ItDecompressed second = DecompressItSample(bytes.subspan(static_cast<size_t>(first.bytesRead)), frames,
                                                       stored.sixteen(), stored.convert & ItConvertDelta, right.data());
      if (second.frames < frames) {
        reader.Warn("sample %d: its right side ends after %lld of %lld frames; it is heard from its left", number,
                    static_cast<long long>(second.frames), static_cast<long long>(frames));
        right.clear();
      }
    }
    if (damaged || held < length) {
      reader.Warn("sample %d: its compressed data ends after %lld of %lld frames; it is cut there", number,
                  static_cast<long long>(held), static_cast<long long>(length));
    }
    left.resize(static_cast<size_t>(held));
    return held;
  }
  if (stored.adpcm()) {
    const int64_t tableAndBytes = XmAdpcmTableSize + (length + 1) / 2;
    const std::span<const uint8_t> data = bytes.first(static_cast<size_t>(std::min<int64_t>(tableAndBytes, bytes.size())));
    std::vector<int8_t> frames(static_cast<size_t>(std::min<int64_t>(length, 2 * static_cast<int64_t>(data.size())) + 1));
    const int64_t held = DecodeXmAdpcm(data.data(), static_cast<int64_t>(data.size()), frames.data(),
                                       static_cast<uint32_t>(frames.size() - 1));
    left.resize(static_cast<size_t>(held));
    for (int64_t k = 0; k < held; ++k) left[static_cast<size_t>(k)] = static_cast<int16_t>(frames[static_cast<size_t>(k)] * 256);
    if (held < length) {
      reader.Warn("sample %d ends after %lld of %lld frames; it is cut there", number, static_cast<long long>(held),
                  static_cast<long long>(length));
    }
    return held;
  }
  const int64_t width = stored.sixteen() ? 2 : 1;
  const int64_t held = std::min<int64_t>(length, static_cast<int64_t>(bytes.size()) / width);
  left.resize(static_cast<size_t>(held));
  DecodePlain(bytes, held, stored, left.data());
  if (held < length) {
    reader.Warn("sample %d ends after %lld of %lld frames; it is cut there", number, static_cast<long long>(held),
                static_cast<long long>(length));
  } else if (sides == 2) {
    const std::span<const uint8_t> rest = bytes.subspan(static_cast<size_t>(length * width));
    if (static_cast<int64_t>(rest.size()) < length * width) {
      reader.Warn("sample %d: the file ends inside its right side; it is heard from its left", number);
    } else {
      right.resize(static_cast<size_t>(length));
      DecodePlain(rest, length, stored, right.data());
    }
  }
  return held;
}

void ReadAutoVibrato(const ByteReader& reader, int64_t at, Sample& sample) {
  sample.vibratoSpeed = std::min(reader.U8(at + 0x4C), MaxAutoVibrato);
  sample.vibratoDepth = std::min(reader.U8(at + 0x4D), MaxAutoVibrato);
  sample.vibratoRate = std::min(reader.U8(at + 0x4E), MaxAutoVibrato);
  sample.vibratoType = reader.U8(at + 0x4F) & 3;
}

}  // namespace

bool ReadItSample(Song* song, const ByteReader& reader, int index, int64_t at, SampleDataHook hook) {
  const int number = index + 1;
  auto* sample = static_cast<Sample*>(std::calloc(1, sizeof(Sample)));
  if (sample == nullptr) {
    reader.Fail("out of memory for sample %d", number);
    return false;
  }
  song->sharedSamples[index] = sample;
  sample->index = index;
  sample->bits = 16;
  sample->loopMode = LoopNone;
  sample->sustainLoopMode = LoopNone;
  sample->c5Speed = ItDefaultC5Speed;
  sample->flags = SampleNoPanning;
  sample->panning = 128;
  if (at == 0) return true;  // an empty slot
  if (!reader.Has(at, ItSampleHeaderSize) || !reader.TagIs(at, "IMPS")) {
    reader.Warn("sample %d: no sample header where the file points; it is empty", number);
    return true;
  }
  if (reader.InformationOnly()) return true;  // the information has what it needs of the header
  const StoredSample stored{reader.U8(at + 0x12), reader.U8(at + 0x2E), reader.U32le(at + 0x48)};
  const uint8_t globalVolume = reader.U8(at + 0x11);
  sample->globalVolume = std::min(globalVolume, MaxVolume);
  const uint8_t volume = reader.U8(at + 0x13);
  sample->volume = std::min(volume, MaxVolume);
  if (volume > MaxVolume || globalVolume > MaxVolume) {
    reader.Warn("sample %d: a volume above %u; read as %u", number, MaxVolume, MaxVolume);
  }
  const uint8_t panning = reader.U8(at + 0x2F);
  if (panning & ItInstrumentValueSet) {
    sample->flags &= static_cast<uint8_t>(~SampleNoPanning);
    sample->panning = std::min<int32_t>(panning & 0x7F, ItMaxPanning);
  }
  uint32_t c5Speed = reader.U32le(at + 0x3C);
  if (c5Speed == 0 || c5Speed > ItMaxC5Speed) {
    const uint32_t read = c5Speed == 0 ? ItDefaultC5Speed : ItMaxC5Speed;
    reader.Warn("sample %d: a C-5 speed of %u Hz; read as %u", number, c5Speed, read);
    c5Speed = read;
  }
  sample->c5Speed = c5Speed;
  ReadAutoVibrato(reader, at, *sample);
  if (stored.stereo()) sample->flags |= SampleStereo;
  const uint32_t length = (stored.flags & ItSampleHasData) ? reader.U32le(at + 0x30) : 0;
  std::vector<int16_t> left;
  std::vector<int16_t> right;
  int64_t held = 0;
  if (length > 0) {
    if (stored.dataAt >= reader.Size()) {
      reader.Warn("sample %d: its data lies past the end of the file; it is silent", number);
    } else {
      held = DecodeSides(reader, number, stored, length, left, right);
    }
  }
  sample->length = static_cast<uint32_t>(held);
  TakeLoop(reader, number, "loop", reader.U32le(at + 0x34), reader.U32le(at + 0x38), stored.flags & ItSampleLoop,
           stored.flags & ItSamplePingPongLoop, length, sample->loopMode, sample->loopStart, sample->loopLength);
  TakeLoop(reader, number, "sustain loop", reader.U32le(at + 0x40), reader.U32le(at + 0x44),
           stored.flags & ItSampleSustainLoop, stored.flags & ItSamplePingPongSustain, length, sample->sustainLoopMode,
           sample->sustainLoopStart, sample->sustainLoopLength);
  // A loop the cut data no longer holds shrinks with it, as the loader's rule for every format has it.
  if (sample->sustainLoopMode != LoopNone) {
    sample->sustainLoopStart = std::min(sample->sustainLoopStart, sample->length);
    sample->sustainLoopLength = std::min(sample->sustainLoopLength, sample->length - sample->sustainLoopStart);
    if (sample->sustainLoopLength == 0) sample->sustainLoopMode = LoopNone;
  }
  NormalizeSampleLoop(*sample);
  if (!AllocateSampleFrames(*sample, reader)) return false;
  if (sample->length == 0) return true;
  if (hook != nullptr) {
    TakeHookFrames(*sample, hook, index);
  } else {
    for (uint32_t k = 0; k < sample->length; ++k) {
      sample->data[k] = right.empty() ? left[k] : static_cast<int16_t>((left[k] + right[k]) / 2);
    }
  }
  WriteItLoopEndFrames(*sample);
  return true;
}

void WriteItLoopEndFrames(Sample& sample) {
  // The frame after a loop's end is what interpolation reads there. Beside a sustain loop the normal
  // loop's end may be a frame the sustain loop plays, so only a sustain loop ending at the sample's
  // end (in the spare frames) gets one; without a sustain loop the normal loop gets its frame as in
  // every format.
  if (sample.sustainLoopMode == LoopNone) {
    WriteLoopEndFrame(sample);
    return;
  }
  const uint32_t end = sample.sustainLoopStart + sample.sustainLoopLength;
  if (end != sample.length) return;
  if (sample.sustainLoopMode == LoopPingPong) sample.data[end] = sample.data[end - 1];
  if (sample.sustainLoopMode == LoopForward) sample.data[end] = sample.data[sample.sustainLoopStart];
}
