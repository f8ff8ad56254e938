// The shared empty records and the envelope views over an instrument.
#include "pelvoxa/song.h"

const Sample EmptySample{};
const Instrument EmptyInstrument{};

Envelope VolumeEnvelopeOf(const Instrument& instrument) {
  return {instrument.volumePoints, instrument.volumePointCount, instrument.volumeSustainPoint,
          instrument.volumeLoopStart, instrument.volumeLoopEnd, instrument.volumeFlags};
}

Envelope PanningEnvelopeOf(const Instrument& instrument) {
  return {instrument.panningPoints, instrument.panningPointCount, instrument.panningSustainPoint,
          instrument.panningLoopStart, instrument.panningLoopEnd, instrument.panningFlags};
}
