// The shared empty records, the envelope views over an instrument and the format names.
#include "pelvoxa/song.h"

#include <cmath>

const Sample EmptySample{};
const Instrument EmptyInstrument{};

const Sample& SampleInSlot(const Instrument& instrument, int slot) {
  if (slot < 0 || slot >= instrument.sampleCount || instrument.samples[slot] == nullptr) return EmptySample;
  return *instrument.samples[slot];
}

namespace {

// The XM routines hold at a sustain point: the sustain loop's start.
Envelope ViewOf(const InstrumentEnvelope& envelope) {
  return {envelope.points, envelope.pointCount, envelope.sustainStart, envelope.loopStart, envelope.loopEnd,
          envelope.flags};
}

}  // namespace

Envelope VolumeEnvelopeOf(const Instrument& instrument) { return ViewOf(instrument.volumeEnvelope); }

Envelope PanningEnvelopeOf(const Instrument& instrument) { return ViewOf(instrument.panningEnvelope); }

uint32_t C5SpeedOf(int32_t relativeNote, int32_t finetune) {
  const double semitones = relativeNote + finetune / 128.0;
  return static_cast<uint32_t>(std::lround(8363.0 * std::exp2(semitones / 12.0)));
}

const char* FormatName(SongFormat format) {
  switch (format) {
    case SongFormat::Mod: return "MOD";
    case SongFormat::S3m: return "S3M";
    case SongFormat::Xm: break;
  }
  return "XM";
}
