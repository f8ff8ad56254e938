// The effect routines shared by the row start and the later ticks: vibrato, tone portamento, tremolo,
// tremor and volume slide, with the oscillator waveforms of vibrato and tremolo. Each changes only
// Channel fields and sets the channel's update flags.
#pragma once

#include <cstdint>

#include "player/replay/channel.h"


// Magnitude 0..255 of the sine at oscillator phase pos (-32..31): 64 phases per cycle, peak 255.
int32_t SineMagnitude(int32_t pos);
// Magnitude 0..255 of the ramp: 8 * pos on the first half, 255 down to 7 on the second.
int32_t RampMagnitude(int32_t pos);
// Magnitude of the vibrato waveform (low nibble of waveforms: sine, ramp, square, square).
int32_t VibratoMagnitude(uint8_t waveforms, int32_t pos);
// Magnitude of the tremolo waveform (high nibble of waveforms: sine, ramp, square, sine).
int32_t TremoloMagnitude(uint8_t waveforms, int32_t pos);

// This tick's periodDelta from the vibrato phase, depth and waveform; the phase stays.
void ComputeVibrato(Channel& channel);
// Moves the vibrato phase on by vibratoSpeed, wrapping into -32..31.
void AdvanceVibrato(Channel& channel);
// Moves period toward portaTarget by 4 * portaSpeed, not past it.
void StepTonePortamento(Channel& channel);
// The tracker's tone portamento: moves period by 4 * portaSpeed in the direction the slide was set off
// in (portaDirection: +1 larger periods, -1 smaller, 0 not at all) and snaps onto portaTarget once
// it reaches or passes it; from then on the direction is +1, so that a slide resumed from a larger
// period snaps back at once.
void StepTonePortamentoInDirection(Channel& channel);
// This tick's volumeDelta from the tremolo (keeping volume + volumeDelta in 0..64); advances the phase.
// trackerWaveforms: the tracker's shapes (TrackerTremoloMagnitude).
void StepTremolo(Channel& channel, bool trackerWaveforms = false);
// The tracker's tremolo magnitude: sine; a ramp whose second half turns over with the vibrato's
// phase rather than the tremolo's; square for 2 and 3.
int32_t TrackerTremoloMagnitude(const Channel& channel);
// One tick of the tremor cycle: tremorOnTicks with sound, then tremorOffTicks muted.
void StepTremor(Channel& channel);
// The tracker's tremor tick: tremorCounter holds the phase (bit 7 set: sounding) and the ticks left
// in it; a phase that runs out switches to the other, reloading its length. The muted or sounding
// volume holds until the volume is next set (volumeHeld).
void StepTrackerTremor(Channel& channel);
// One step of the volume slide with volumeSlideParam; the high nibble wins.
void VolumeSlide(Channel& channel);

// The volume was set: an offset that tremolo or tremor left holding ends.
inline void UnholdVolume(Channel& channel) {
  if (channel.volumeHeld == 0) return;
  channel.volumeHeld = 0;
  channel.volumeDelta = 0;
}
// The note cut: volume 0 at once, ramped quickly as a set volume is.
inline void CutNoteVolume(Channel& channel) {
  channel.volume = 0;
  UnholdVolume(channel);
  channel.updateFlags |= UpdateVolume;
  channel.quickRamp = 1;
}
// volume := max(0, volume - amount); UpdateVolume.
void SlideVolumeDown(Channel& channel, int32_t amount);
// volume := min(64, volume + amount); UpdateVolume.
void SlideVolumeUp(Channel& channel, int32_t amount);
// panning += delta with no clamp to 0..255 (the final panning is clamped); UpdatePanning.
void SlidePanningUnclamped(Channel& channel, int32_t delta);
