// The shared empty records and the envelope views over an instrument.
#include "pelvoxa/song.h"

const Sample EmptySample{};
const Instrument EmptyInstrument{};

const Sample& SampleInSlot(const Instrument& instrument, int slot) {
  if (slot < 0 || slot >= instrument.sampleCount || instrument.samples[slot] == nullptr) return EmptySample;
  return *instrument.samples[slot];
}

Envelope VolumeEnvelopeOf(const Instrument& instrument) {
  return {instrument.volumePoints, instrument.volumePointCount, instrument.volumeSustainPoint,
          instrument.volumeLoopStart, instrument.volumeLoopEnd, instrument.volumeFlags};
}

Envelope PanningEnvelopeOf(const Instrument& instrument) {
  return {instrument.panningPoints, instrument.panningPointCount, instrument.panningSustainPoint,
          instrument.panningLoopStart, instrument.panningLoopEnd, instrument.panningFlags};
}
