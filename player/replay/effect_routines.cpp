// Vibrato, tone portamento, tremolo, tremor and volume slide. The oscillators run on 64 phases in
// -32..31; their sine calls the math library at every use, with the constant the replayer always used
// for 2*pi/128, so every magnitude matches bit for bit.
#include "player/replay/effect_routines.h"

#include <algorithm>
#include <cmath>

#include "player/replay/channel.h"

namespace {

constexpr double PhaseAngle = 0.049087375;  // 2*pi/128 as historically written

// Moves a phase on by speed, wrapping into -32..31.
int8_t AdvancePhase(int8_t pos, uint8_t speed) {
  int32_t next = pos + speed;
  if (next > 31) next -= 64;
  return static_cast<int8_t>(next);
}

}  // namespace

int32_t SineMagnitude(int32_t pos) {
  return static_cast<int32_t>(std::fabs(std::sin(2 * pos * PhaseAngle)) * 256);
}

int32_t RampMagnitude(int32_t pos) { return pos >= 0 ? 8 * pos : -1 - 8 * pos; }

int32_t VibratoMagnitude(uint8_t waveforms, int32_t pos) {
  switch (waveforms & 3) {
    case 0: return SineMagnitude(pos);
    case 1: return RampMagnitude(pos);
    default: return 255;  // square, for 2 and 3
  }
}

int32_t TremoloMagnitude(uint8_t waveforms, int32_t pos) {
  // Tremolo waveform 3 is a sine, unlike vibrato waveform 3.
  switch ((waveforms >> 4) & 3) {
    case 1: return RampMagnitude(pos);
    case 2: return 255;
    default: return SineMagnitude(pos);
  }
}

void ComputeVibrato(Channel& channel) {
  const int32_t pos = channel.vibratoPosition;
  const int32_t delta = ((VibratoMagnitude(channel.waveforms, pos) * channel.vibratoDepth) >> 5) & ~3;
  channel.periodDelta = pos >= 0 ? -delta : delta;
  channel.updateFlags |= UpdateFrequency;
}

void AdvanceVibrato(Channel& channel) {
  channel.vibratoPosition = AdvancePhase(channel.vibratoPosition, channel.vibratoSpeed);
}

void StepTonePortamento(Channel& channel) {
  const int32_t speed = 4 * channel.portaSpeed;
  if (channel.period < channel.portaTarget) {
    channel.period = static_cast<int32_t>(std::min<int64_t>(channel.portaTarget, int64_t{channel.period} + speed));
  } else if (channel.period > channel.portaTarget) {
    channel.period = static_cast<int32_t>(std::max<int64_t>(channel.portaTarget, int64_t{channel.period} - speed));
  }
  channel.updateFlags |= UpdateFrequency;
}

void StepTonePortamentoInDirection(Channel& channel) {
  channel.updateFlags |= UpdateFrequency;
  if (channel.portaDirection == 0) return;  // no target aimed at yet, or it was the pitch itself
  const int64_t speed = 4 * channel.portaSpeed;
  const int64_t period = channel.portaDirection > 0 ? int64_t{channel.period} + speed : int64_t{channel.period} - speed;
  const bool reached = channel.portaDirection > 0 ? period >= channel.portaTarget : period <= channel.portaTarget;
  if (reached) {
    channel.period = channel.portaTarget;
    // Once there, the slide counts as heading for larger periods, whichever way it came.
    channel.portaDirection = 1;
  } else {
    channel.period = static_cast<int32_t>(period);
  }
}

int32_t TrackerTremoloMagnitude(const Channel& channel) {
  const int32_t pos = channel.tremoloPosition;
  switch ((channel.waveforms >> 4) & 3) {
    case 0: return SineMagnitude(pos);
    case 1: {
      // The tracker's ramp turns over with the vibrato's half cycle, not the tremolo's.
      const int32_t magnitude = 8 * (pos & 31);
      return channel.vibratoPosition < 0 ? 255 - magnitude : magnitude;
    }
    default: return 255;  // square, for 2 and 3
  }
}

void StepTremolo(Channel& channel, bool trackerWaveforms) {
  const int32_t pos = channel.tremoloPosition;
  const int32_t magnitude =
      trackerWaveforms ? TrackerTremoloMagnitude(channel) : TremoloMagnitude(channel.waveforms, pos);
  const int32_t delta = (channel.tremoloDepth * magnitude) >> 6;
  if (pos >= 0) {
    channel.volumeDelta = channel.volume + delta > 64 ? 64 - channel.volume : delta;
  } else {
    channel.volumeDelta = delta > channel.volume ? -channel.volume : -delta;
  }
  channel.tremoloPosition = AdvancePhase(channel.tremoloPosition, channel.tremoloSpeed);
  channel.updateFlags |= UpdateVolume;
}

void StepTremor(Channel& channel) {
  if (channel.tremorCounter >= channel.tremorOnTicks) channel.volumeDelta = -channel.volume;
  ++channel.tremorCounter;
  if (channel.tremorCounter >= channel.tremorOnTicks + channel.tremorOffTicks) channel.tremorCounter = 0;
  channel.updateFlags |= UpdateVolume;
}

void StepTrackerTremor(Channel& channel) {
  constexpr uint8_t Sounding = 0x80;
  uint8_t phase = channel.tremorCounter & Sounding;
  int32_t left = (channel.tremorCounter & 0x7F) - 1;
  if (left < 0) {
    phase ^= Sounding;
    left = (phase == Sounding ? channel.tremorOnTicks : channel.tremorOffTicks) - 1;
  }
  channel.tremorCounter = static_cast<uint8_t>(phase | (std::max(left, 0) & 0x7F));
  channel.volumeDelta = phase == Sounding ? 0 : -channel.volume;
  channel.volumeHeld = 1;
  channel.updateFlags |= UpdateVolume;
  channel.quickRamp = 1;  // the tracker gates quickly (Tremor)
}

void VolumeSlide(Channel& channel) {
  const int32_t up = channel.volumeSlideParam >> 4;
  const int32_t down = channel.volumeSlideParam & 0x0F;
  if (up != 0) {
    SlideVolumeUp(channel, up);
  } else {
    SlideVolumeDown(channel, down);  // a parameter of 0 still marks the volume for update
  }
}

void SlideVolumeDown(Channel& channel, int32_t amount) {
  channel.volume = std::max(0, channel.volume - amount);
  UnholdVolume(channel);
  channel.updateFlags |= UpdateVolume;
}

void SlideVolumeUp(Channel& channel, int32_t amount) {
  channel.volume = std::min(64, channel.volume + amount);
  UnholdVolume(channel);
  channel.updateFlags |= UpdateVolume;
}

void SlidePanningUnclamped(Channel& channel, int32_t delta) {
  // Songs rely on the channel panning leaving 0..255 here; it is held only far enough out that a
  // slide running for days cannot overflow.
  constexpr int32_t Limit = 1 << 24;
  channel.panning = std::clamp(channel.panning + delta, -Limit, Limit);
  channel.updateFlags |= UpdatePanning;
}
