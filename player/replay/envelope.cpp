// Envelopes, fade-out and auto-vibrato. Envelope levels and slopes are 16.16 fixed point; the output
// handed to the voice is the level's integer part. Malformed envelopes (point values above 64, ticks
// that do not increase, loop points past the last point) are held to outputs of 0..64 here.
#include "player/replay/envelope.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "player/replay/channel.h"
#include "pelvoxa/song.h"

namespace {

constexpr int32_t LevelOne = 65536;  // 1.0 in 16.16
constexpr int32_t MaxLevel = 64 * LevelOne;
// Point ticks are 16-bit: a position past this can never meet a point again, so it stops counting.
constexpr int32_t LastPointTick = 65535;

int32_t PointCount(const Envelope& envelope) { return std::min<int32_t>(envelope.pointCount, MaxEnvelopePoints); }
int32_t PointTick(const Envelope& envelope, int32_t i) { return envelope.points[i].tick; }
int32_t PointValue(const Envelope& envelope, int32_t i) { return std::min<int32_t>(envelope.points[i].value, 64); }

bool HasLoop(const Envelope& envelope) {
  const int32_t n = PointCount(envelope);
  return (envelope.flags & EnvelopeLoop) != 0 && envelope.loopStart < n && envelope.loopEnd < n;
}

// 16.16 change per tick from point i to point i + 1; flat when the ticks are equal.
int32_t SlopeAfter(const Envelope& envelope, int32_t i) {
  const int32_t ticks = PointTick(envelope, i + 1) - PointTick(envelope, i);
  if (ticks == 0) return 0;
  return (PointValue(envelope, i + 1) - PointValue(envelope, i)) * LevelOne / ticks;
}

void SetOutputFromLevel(EnvelopeState& state) {
  state.level = std::clamp(state.level, 0, MaxLevel);
  state.output = state.level >> 16;
}

// Whether arriving at the loop end jumps back: always, or under the tracker's rules not at a loop
// end that is also the sustain point once the note is released (EnvLoops).
bool TakesLoop(const Channel& channel, const Envelope& envelope, int32_t i, bool releasedSustainEndsLoop) {
  if (!HasLoop(envelope) || i != envelope.loopEnd) return false;
  const bool releasedAtSustain =
      (envelope.flags & EnvelopeSustain) != 0 && i == envelope.sustainPoint && channel.keyOff != 0;
  return !(releasedSustainEndsLoop && releasedAtSustain);
}

// Reaching point i: returns false when the envelope holds there (last point or sustain).
bool ArriveAtPoint(const Channel& channel, EnvelopeState& state, const Envelope& envelope, int32_t i,
                   bool releasedSustainEndsLoop) {
  if (TakesLoop(channel, envelope, i, releasedSustainEndsLoop)) {
    // The loop end's own value is never output: arriving there is arriving at the loop start.
    i = envelope.loopStart;
    state.nextPoint = i;
    state.position = PointTick(envelope, i);
  }
  if (i == PointCount(envelope) - 1) {
    state.output = PointValue(envelope, i);
    state.finished = 1;
    return false;
  }
  if ((envelope.flags & EnvelopeSustain) != 0 && i == envelope.sustainPoint && channel.keyOff == 0) {
    state.output = PointValue(envelope, i);
    return false;
  }
  state.slope = SlopeAfter(envelope, i);
  state.level = PointValue(envelope, i) * LevelOne;
  state.nextPoint = i + 1;
  return true;
}

// Auto-vibrato waveform value at phase 0..255; types above 3 play as the sine.
int32_t AutoVibratoWave(uint8_t type, int32_t pos) {
  switch (type) {
    case 1: return pos < 128 ? 64 : -64;
    case 2: return (128 - ((pos + 128) % 256)) >> 1;
    case 3: return (128 - ((384 - pos) % 256)) >> 1;
    default: {
      // 2*pi/256 as the single-precision constant it always was; the sine in double precision.
      const double step = static_cast<double>(0.024543688f);
      return static_cast<int32_t>(std::sin(pos * step) * 64);
    }
  }
}

}  // namespace

void StepEnvelope(Channel& channel, EnvelopeState& state, const Envelope& envelope, uint8_t flag,
                  bool releasedSustainEndsLoop) {
  channel.updateFlags |= flag;
  const int32_t i = state.nextPoint;
  if (i >= 0 && i < PointCount(envelope)) {
    if (state.position != PointTick(envelope, i)) {
      state.level += state.slope;
    } else if (!ArriveAtPoint(channel, state, envelope, i, releasedSustainEndsLoop)) {
      return;  // holding: the position does not advance
    }
  }
  SetOutputFromLevel(state);
  if (state.position <= LastPointTick) ++state.position;
}

void StepVolumeEnvelope(Channel& channel, const Instrument& instrument, bool releasedSustainEndsLoop) {
  if ((instrument.volumeEnvelope.flags & EnvelopeOn) == 0 || channel.volumeEnvelope.finished) return;
  StepEnvelope(channel, channel.volumeEnvelope, VolumeEnvelopeOf(instrument), UpdateVolume, releasedSustainEndsLoop);
}

void StepPanningEnvelope(Channel& channel, const Instrument& instrument, bool releasedSustainEndsLoop) {
  if ((instrument.panningEnvelope.flags & EnvelopeOn) == 0 || channel.panningEnvelope.finished) return;
  StepEnvelope(channel, channel.panningEnvelope, PanningEnvelopeOf(instrument), UpdatePanning,
               releasedSustainEndsLoop);
}

void StepFadeout(Channel& channel, const Instrument& instrument) { StepFadeoutBy(channel, instrument.fadeout); }

void StepFadeoutBy(Channel& channel, int32_t step) {
  if (channel.keyOff != 1) return;
  channel.fadeoutVolume = std::max(0, channel.fadeoutVolume - step);
  channel.updateFlags |= UpdateVolume;
}

void SetEnvelopePosition(Channel& channel, const Instrument& instrument, uint8_t param) {
  const Envelope envelope = VolumeEnvelopeOf(instrument);
  const int32_t n = PointCount(envelope);
  if (n == 0) return;
  EnvelopeState& state = channel.volumeEnvelope;
  int32_t i = 0;
  while (i < n - 1 && param > PointTick(envelope, i + 1)) ++i;
  state.nextPoint = i;
  if (i >= n - 1) {
    state.output = PointValue(envelope, n - 1);
    state.finished = 1;
    return;
  }
  state.finished = 0;
  state.position = param;
  state.slope = SlopeAfter(envelope, i);
  state.nextPoint = i + 1;
  const int64_t level = int64_t{PointValue(envelope, i)} * LevelOne +
                        int64_t{param - PointTick(envelope, i)} * state.slope;
  state.level = static_cast<int32_t>(std::clamp<int64_t>(level, 0, MaxLevel));
  state.output = state.level >> 16;
}

void SetEnvelopePositionAhead(EnvelopeState& state, const Envelope& envelope, uint8_t param) {
  const int32_t n = PointCount(envelope);
  if (n == 0) return;
  state.finished = 0;
  state.position = param;
  int32_t k = 0;
  while (k < n && PointTick(envelope, k) < param) ++k;
  if (k == n) {
    state.nextPoint = n - 1;  // past the last point: the level stays where it is
    return;
  }
  state.nextPoint = k;
  if (k == 0 || PointTick(envelope, k) == param) return;  // the next step arrives at point k
  // Between points k - 1 and k: the level one tick short of param, which the next step completes.
  state.slope = SlopeAfter(envelope, k - 1);
  const int64_t level = int64_t{PointValue(envelope, k - 1)} * LevelOne +
                        int64_t{param - 1 - PointTick(envelope, k - 1)} * state.slope;
  state.level = static_cast<int32_t>(std::clamp<int64_t>(level, 0, MaxLevel));
  state.output = state.level >> 16;
}

namespace {

// The tracker's auto-vibrato waves at phase 0..255, as offsets to the period (negative: higher):
// its sine is a table of 64 * sin rounded to the nearest, starting downward in period; the ramps
// take the phase at half resolution first; types above 3 play as the sine.
int32_t TrackerAutoVibratoWave(uint8_t type, int32_t pos) {
  switch (type) {
    case 1: return pos > 127 ? 64 : -64;
    case 2: return (((pos >> 1) + 64) & 127) - 64;
    case 3: return ((64 - (pos >> 1)) & 127) - 64;
    default: {
      static const std::array<int8_t, 256> sine = [] {
        std::array<int8_t, 256> values{};
        for (size_t i = 0; i < values.size(); ++i) {
          values[i] = static_cast<int8_t>(std::lround(-64 * std::sin(static_cast<double>(i) * std::numbers::pi / 128)));
        }
        return values;
      }();
      return sine[static_cast<size_t>(pos & 0xFF)];
    }
  }
}

}  // namespace

// The amplitude grows by one sweep step per tick from the note's first tick while the note is held,
// until it passes the depth; a release during the sweep leaves the amplitude at a single step
// (AutoVibratoSweepKeyOff). The phase moves before it is read.
void StepTrackerAutoVibrato(Channel& channel, const Instrument& instrument, bool linear) {
  channel.updateFlags |= UpdateFrequency;
  if (instrument.vibratoDepth == 0) return;
  const int32_t full = instrument.vibratoDepth << 8;
  if (channel.autoVibratoTicks == 0) {
    channel.autoVibratoTicks = 1;
    channel.autoVibratoSweepStep = instrument.vibratoSweep > 0 ? full / instrument.vibratoSweep : 0;
    channel.autoVibratoAmplitude = instrument.vibratoSweep > 0 ? 0 : full;
  }
  int32_t amplitude = channel.autoVibratoAmplitude;
  if (channel.autoVibratoSweepStep > 0) {
    amplitude = channel.autoVibratoSweepStep;
    if (channel.keyOff == 0) {
      amplitude += channel.autoVibratoAmplitude;
      if ((amplitude >> 8) > instrument.vibratoDepth) {
        amplitude = full;
        channel.autoVibratoSweepStep = 0;
      }
      channel.autoVibratoAmplitude = amplitude;
    }
  }
  channel.autoVibratoPosition = (channel.autoVibratoPosition + instrument.vibratoRate) & 0xFF;
  // The tracker shifts the period offset right, rounding toward lower periods: on average the
  // vibrato sits half a period unit sharp (0.8 cent on the linear scale), not flat. Its amplitude is
  // a 16-bit signed word.
  const int32_t wave = TrackerAutoVibratoWave(instrument.vibratoType, channel.autoVibratoPosition);
  const int32_t offset = (wave * static_cast<int16_t>(amplitude)) >> 14;
  // periodDelta raises the pitch on the linear scale and lowers it on the period table.
  channel.periodDelta += linear ? -offset : offset;
}

void StepAutoVibrato(Channel& channel, const Instrument& instrument) {
  int32_t depth = instrument.vibratoDepth * AutoVibratoWave(instrument.vibratoType, channel.autoVibratoPosition);
  // The depth grows linearly from 0 over the sweep's ticks after an instrument number.
  if (instrument.vibratoSweep != 0) depth = channel.autoVibratoTicks * depth / instrument.vibratoSweep;
  channel.periodDelta += depth >> 6;
  channel.autoVibratoTicks = std::min<int32_t>(channel.autoVibratoTicks + 1, instrument.vibratoSweep);
  channel.autoVibratoPosition += instrument.vibratoRate;
  if (channel.autoVibratoPosition > 255) channel.autoVibratoPosition -= 256;
  // Always: every channel's frequency is recomputed on every tick.
  channel.updateFlags |= UpdateFrequency;
}
