// XM instruments: the instrument header (note-to-sample map, envelopes, auto-vibrato, fade-out)
// and its sample headers. Envelope counts and indices are made safe for the envelope routines here.
#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "player/xm/xm_format.h"

namespace {

constexpr int InstrumentSkipToSampleCount = 23;  // name and type
constexpr int EnvelopeBytes = MaxEnvelopePoints * 4;
constexpr int EnvelopeFieldRunSize = 16;

void DecodeEnvelopePoints(const uint8_t* bytes, EnvelopePoint* points) {
  for (int i = 0; i < MaxEnvelopePoints; ++i) {
    points[i].tick = DecodeU16(bytes + 4 * i);
    points[i].value = DecodeU16(bytes + 4 * i + 2);
  }
}

// An envelope may name at most 12 points, and a sustain or loop point it does not have turns
// that feature off rather than sending the envelope routine past its points.
void MakeEnvelopeSafe(uint8_t& pointCount, uint8_t sustainPoint, uint8_t loopStart, uint8_t loopEnd,
                      uint8_t& flags) {
  pointCount = std::min<uint8_t>(pointCount, MaxEnvelopePoints);
  if (sustainPoint >= pointCount) flags &= ~EnvelopeSustain;
  if (loopStart >= pointCount || loopEnd >= pointCount) flags &= ~EnvelopeLoop;
  if (pointCount < 2) flags = 0;
}

void DecodeEnvelopeFields(const uint8_t* run, Instrument& instrument) {
  instrument.volumePointCount = run[0];
  instrument.panningPointCount = run[1];
  instrument.volumeSustainPoint = run[2];
  instrument.volumeLoopStart = run[3];
  instrument.volumeLoopEnd = run[4];
  instrument.panningSustainPoint = run[5];
  instrument.panningLoopStart = run[6];
  instrument.panningLoopEnd = run[7];
  instrument.volumeFlags = run[8];
  instrument.panningFlags = run[9];
  instrument.vibratoType = run[10];
  instrument.vibratoSweep = run[11];
  instrument.vibratoDepth = run[12];
  instrument.vibratoRate = run[13];
  // Twice the file's value in 16 bits: the top bit of a value of 32768 or more is lost.
  instrument.fadeout = static_cast<uint16_t>(DecodeU16(run + 14) * 2);
  MakeEnvelopeSafe(instrument.volumePointCount, instrument.volumeSustainPoint, instrument.volumeLoopStart,
                   instrument.volumeLoopEnd, instrument.volumeFlags);
  MakeEnvelopeSafe(instrument.panningPointCount, instrument.panningSustainPoint,
                   instrument.panningLoopStart, instrument.panningLoopEnd, instrument.panningFlags);
}

bool ReadInstrumentFields(XmInput& input, Instrument& instrument) {
  uint8_t bytes[4 + NoteCount + 2 * EnvelopeBytes + EnvelopeFieldRunSize];
  if (!input.Read(bytes, sizeof bytes)) return false;
  const uint8_t* at = bytes + 4;  // the sample header size: sample headers are always 40 bytes
  std::copy(at, at + NoteCount, instrument.sampleForNote);
  at += NoteCount;
  DecodeEnvelopePoints(at, instrument.volumePoints);
  at += EnvelopeBytes;
  DecodeEnvelopePoints(at, instrument.panningPoints);
  at += EnvelopeBytes;
  DecodeEnvelopeFields(at, instrument);
  return true;
}

void DecodeSampleHeader(const uint8_t* bytes, Sample& sample, uint32_t& storedBytes) {
  storedBytes = DecodeU32(bytes);
  sample.length = storedBytes;
  sample.loopStart = DecodeU32(bytes + 4);
  sample.loopLength = DecodeU32(bytes + 8);
  sample.volume = bytes[12];
  sample.finetune = static_cast<int8_t>(bytes[13]);
  const uint8_t type = bytes[14];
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
  NormalizeSampleLoop(sample);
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
  for (int j = 0; j < instrument.sampleCount; ++j) {
    // The instrument owns its samples: read-only to the players, the loader's own to free.
    auto* sample = const_cast<Sample*>(instrument.samples[j]);
    if (sample == nullptr || sample == &EmptySample) continue;
    std::free(sample->data);
    std::free(sample);
  }
  instrument = Instrument{};
  std::fill(std::begin(instrument.samples), std::end(instrument.samples), &EmptySample);
}

XmPartResult LoadXmInstrument(Song* song, XmInput& input, int index, uint32_t* storedBytes) {
  Instrument& instrument = song->instruments[index];
  const int64_t start = input.Tell();
  uint32_t headerSize = 0;
  uint16_t sampleCount = 0;
  if (!input.ReadU32(headerSize) || !input.Skip(InstrumentSkipToSampleCount) || !input.ReadU16(sampleCount))
    return XmPartResult::SourceEnded;
  if (sampleCount > MaxSamplesPerInstrument) {
    input.Fail("instrument %d has %u samples (the limit is %d)", index + 1, sampleCount,
                 MaxSamplesPerInstrument);
    return XmPartResult::Rejected;
  }
  const int64_t next = start + int64_t{headerSize};
  if (sampleCount == 0) {
    EmptyInstrumentSlots(instrument);
    input.SeekTo(next);
    return XmPartResult::Loaded;
  }
  if (!ReadInstrumentFields(input, instrument) || !input.SeekTo(next)) return XmPartResult::SourceEnded;

  std::fill(std::begin(instrument.samples), std::end(instrument.samples), &EmptySample);
  for (int j = 0; j < sampleCount; ++j) {
    uint8_t bytes[XmSampleHeaderSize];
    if (!input.Read(bytes, sizeof bytes)) return XmPartResult::SourceEnded;
    if (bytes[XmSampleReservedOffset] == XmCompressedSampleMark) {
      input.Fail("instrument %d sample %d is stored compressed (reserved byte 0xAD), which is not supported",
                   index + 1, j + 1);
      return XmPartResult::Rejected;
    }
    auto* sample = static_cast<Sample*>(std::calloc(1, sizeof(Sample)));
    if (sample == nullptr) {
      input.Fail("out of memory for instrument %d", index + 1);
      return XmPartResult::Rejected;
    }
    sample->index = song->sampleCount++;
    instrument.samples[j] = sample;
    instrument.sampleCount = j + 1;
    DecodeSampleHeader(bytes, *sample, storedBytes[j]);
  }
  return XmPartResult::Loaded;
}
