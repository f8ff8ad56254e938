// XM instruments: the instrument header (note-to-sample map, envelopes, auto-vibrato, fade-out)
// within the size the file states, and its sample headers. Envelope counts and indices are made
// safe for the envelope routines here; an instrument keeps as many samples as its note map can name.
#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "player/xm/xm_format.h"

namespace {

constexpr int EnvelopeBytes = XmEnvelopePoints * 4;

void DecodeEnvelopePoints(const uint8_t* bytes, InstrumentEnvelope& envelope) {
  for (int i = 0; i < XmEnvelopePoints; ++i) {
    envelope.points[i].tick = DecodeU16(bytes + 4 * i);
    envelope.points[i].value = DecodeU16(bytes + 4 * i + 2);
  }
}

// An envelope may name at most 12 points, and a sustain or loop point it does not have turns
// that feature off rather than sending the envelope routine past its points.
void MakeEnvelopeSafe(InstrumentEnvelope& envelope) {
  envelope.pointCount = std::min<uint8_t>(envelope.pointCount, XmEnvelopePoints);
  if (envelope.sustainStart >= envelope.pointCount) envelope.flags &= ~EnvelopeSustain;
  if (envelope.loopStart >= envelope.pointCount || envelope.loopEnd >= envelope.pointCount) {
    envelope.flags &= ~EnvelopeLoop;
  }
  if (envelope.pointCount < 2) envelope.flags = 0;
}

// XM's sustain point is a sustain loop of one point.
void SetSustainPoint(InstrumentEnvelope& envelope, uint8_t point) {
  envelope.sustainStart = point;
  envelope.sustainEnd = point;
}

void DecodeEnvelopeFields(const uint8_t* run, Instrument& instrument) {
  InstrumentEnvelope& volume = instrument.volumeEnvelope;
  InstrumentEnvelope& panning = instrument.panningEnvelope;
  volume.pointCount = run[0];
  panning.pointCount = run[1];
  SetSustainPoint(volume, run[2]);
  volume.loopStart = run[3];
  volume.loopEnd = run[4];
  SetSustainPoint(panning, run[5]);
  panning.loopStart = run[6];
  panning.loopEnd = run[7];
  volume.flags = run[8];
  panning.flags = run[9];
  instrument.vibratoType = run[10];
  instrument.vibratoSweep = run[11];
  instrument.vibratoDepth = run[12];
  instrument.vibratoRate = run[13];
  // Twice the file's value in 16 bits: the top bit of a value of 32768 or more is lost.
  instrument.fadeout = static_cast<uint16_t>(DecodeU16(run + 14) * 2);
  MakeEnvelopeSafe(volume);
  MakeEnvelopeSafe(panning);
}

// The fields from the note map on, out of the header bytes (zero where the header is shorter).
void DecodeInstrumentFields(const uint8_t* header, Instrument& instrument) {
  const uint8_t* at = header + XmInstrumentNoteMapOffset;
  std::copy(at, at + NoteCount, instrument.sampleForNote);
  at += NoteCount;
  DecodeEnvelopePoints(at, instrument.volumeEnvelope);
  at += EnvelopeBytes;
  DecodeEnvelopePoints(at, instrument.panningEnvelope);
  at += EnvelopeBytes;
  DecodeEnvelopeFields(at, instrument);
}

void DecodeSampleHeader(const uint8_t* bytes, Sample& sample) {
  sample.length = DecodeU32(bytes);
  sample.loopStart = DecodeU32(bytes + 4);
  sample.loopLength = DecodeU32(bytes + 8);
  sample.volume = bytes[12];
  sample.finetune = static_cast<int8_t>(bytes[13]);
  const uint8_t type = bytes[XmSampleTypeOffset];
  sample.loopMode = LoopNone;
  if (type & 1) sample.loopMode = LoopForward;
  if (type & 2) sample.loopMode = LoopPingPong;  // both bits set: ping-pong
  sample.bits = (type & XmSampleTypeSixteenBit) ? 16 : 8;
  if (sample.bits == 16) {
    sample.length >>= 1;
    sample.loopStart >>= 1;
    sample.loopLength >>= 1;
  }
  sample.panning = bytes[15];
  sample.relativeNote = static_cast<int8_t>(bytes[16]);
  sample.c5Speed = C5SpeedOf(sample.relativeNote, sample.finetune);
  sample.globalVolume = 64;
  sample.sustainLoopMode = LoopNone;
  NormalizeSampleLoop(sample);
}

// Reads the header within its span: the bytes it covers of the known fields, the rest zero. Bytes
// the file lacks stay zero too; returns how many of the known fields' bytes were there.
int64_t ReadInstrumentHeader(XmInput& input, int index, int64_t start, uint8_t* header, int64_t& span) {
  const uint32_t statedSize = DecodeU32(header);
  span = XmInstrumentHeaderSpan(statedSize, start, input.Size());
  if (span != statedSize && start + span <= input.Size()) {
    const char* why = statedSize < 4 ? "too small to be one" : "past the end of the file";
    input.Warn("instrument %d states a header of %u bytes, %s; read as %lld", index + 1, statedSize, why,
               static_cast<long long>(span));
  }
  const int64_t covered = std::min<int64_t>(span, XmInstrumentKnownSize);
  return 4 + input.ReadUpTo(header + 4, covered - 4);
}

// Reads sampleCount sample headers, stride bytes apart, keeping the first MaxSamplesPerInstrument.
// SourceEnded when the file ends inside them.
XmPartResult ReadSampleHeaders(Song* song, XmInput& input, int index, uint32_t sampleCount, int64_t stride,
                               XmInstrumentData& data) {
  Instrument& instrument = song->instruments[index];
  const int64_t first = input.Tell();
  // Every header must be in the file before a slot is allocated for one.
  if (first + int64_t{sampleCount - 1} * stride + XmSampleHeaderSize > input.Size()) return XmPartResult::SourceEnded;
  const uint32_t kept = std::min<uint32_t>(sampleCount, MaxSamplesPerInstrument);
  auto** slots = static_cast<const Sample**>(std::calloc(kept, sizeof(const Sample*)));
  if (slots == nullptr) {
    input.Fail("out of memory for instrument %d", index + 1);
    return XmPartResult::Rejected;
  }
  instrument.samples = slots;
  for (uint32_t j = 0; j < sampleCount; ++j) {
    uint8_t bytes[XmSampleHeaderSize];
    input.SeekTo(first + int64_t{j} * stride);
    input.Read(bytes, sizeof bytes);
    const int64_t stored = XmStoredSampleBytes(bytes);
    if (j >= kept) {
      data.skippedBytes += stored;
      continue;
    }
    auto* sample = static_cast<Sample*>(std::calloc(1, sizeof(Sample)));
    if (sample == nullptr) {
      input.Fail("out of memory for instrument %d", index + 1);
      return XmPartResult::Rejected;
    }
    sample->index = song->sampleCount++;
    slots[j] = sample;
    instrument.sampleCount = static_cast<int32_t>(j + 1);
    DecodeSampleHeader(bytes, *sample);
    data.samples.push_back({stored, XmSampleIsAdpcm(bytes)});
  }
  input.SeekTo(first + int64_t{sampleCount} * stride);
  return XmPartResult::Loaded;
}

// The instrument after its size field: header fields, sample count, sample headers.
XmPartResult ReadInstrument(Song* song, XmInput& input, int index, int64_t start, uint8_t* header,
                            XmInstrumentData& data) {
  Instrument& instrument = song->instruments[index];
  int64_t span = 0;
  const int64_t read = ReadInstrumentHeader(input, index, start, header, span);
  const bool countRead = read >= XmInstrumentSampleCountOffset + 2 || span < XmInstrumentSampleCountOffset + 2;
  const uint16_t sampleCount = DecodeU16(header + XmInstrumentSampleCountOffset);
  // An instrument that says it has no samples is whole even if the file ends in its reserved bytes.
  if (countRead && sampleCount == 0) {
    input.SeekTo(start + span);
    return XmPartResult::Loaded;
  }
  if (start + span > input.Size()) return XmPartResult::SourceEnded;
  DecodeInstrumentFields(header, instrument);
  if (sampleCount > MaxSamplesPerInstrument)
    input.Warn("instrument %d has %u samples; samples %d to %u cannot be played and are skipped", index + 1,
               sampleCount, MaxSamplesPerInstrument + 1, sampleCount);

  const uint32_t statedStride = DecodeU32(header + XmInstrumentSampleHeaderSizeOffset);
  const int64_t stride = XmSampleHeaderStride(statedStride, sampleCount, start + span, input.Size());
  if (statedStride > XmSampleHeaderSize && stride != statedStride)
    input.Warn("instrument %d states sample headers of %u bytes, past the end of the file; read as %d", index + 1,
               statedStride, XmSampleHeaderSize);
  input.SeekTo(start + span);
  const XmPartResult result = ReadSampleHeaders(song, input, index, sampleCount, stride, data);
  if (result != XmPartResult::Loaded) {
    // Cut short by the end of the file, the samples would have no data: the instrument is empty.
    EmptyInstrumentSlots(instrument);
    data = XmInstrumentData{};
  }
  return result;
}


}  // namespace

void NormalizeSampleLoop(Sample& sample) {
  // A loop that ends beyond the sample stops at its end; one that is left empty means no loop.
  if (sample.loopMode != LoopNone) {
    sample.loopStart = std::min(sample.loopStart, sample.length);
    sample.loopLength = std::min(sample.loopLength, sample.length - sample.loopStart);
  }
  if (sample.loopMode == LoopNone || sample.loopLength == 0) {
    sample.loopMode = LoopNone;
    sample.loopStart = 0;
    sample.loopLength = sample.length;
  }
}

void EmptyInstrumentSlots(Instrument& instrument) {
  if (instrument.samples != nullptr) {
    for (int j = 0; j < instrument.sampleCount; ++j) {
      // The instrument owns its samples: read-only to the players, the loader's own to free.
      auto* sample = const_cast<Sample*>(instrument.samples[j]);
      if (sample == nullptr) continue;
      std::free(sample->data);
      std::free(sample);
    }
    std::free(const_cast<const Sample**>(instrument.samples));
  }
  instrument = Instrument{};
}

XmPartResult LoadXmInstrument(Song* song, XmInput& input, int index, XmInstrumentData& data) {
  Instrument& instrument = song->instruments[index];
  const int64_t start = input.Tell();
  uint8_t header[XmInstrumentKnownSize] = {};
  EmptyInstrumentSlots(instrument);
  if (!input.Read(header, 4)) return XmPartResult::SourceEnded;
  const XmPartResult result = ReadInstrument(song, input, index, start, header, data);
  // Whatever follows an instrument the file ends inside lies beyond the end: the patterns of the
  // older layout are not looked for in its bytes.
  if (result == XmPartResult::SourceEnded) input.SeekTo(input.Size());
  return result;
}
