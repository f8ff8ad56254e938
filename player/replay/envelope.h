// Envelopes, fade-out and auto-vibrato: the per-tick instrument work every channel does before its
// voice is updated. Works on a Channel and its Instrument (or EmptyInstrument).
#pragma once

#include <cstdint>

struct Channel;
struct EnvelopeState;
struct Envelope;
struct Instrument;

// One tick of one envelope; sets flag (UpdateVolume or UpdatePanning) in the channel's updateFlags.
// releasedSustainEndsLoop: a loop end that is also the sustain point stops looping once the note
// is released (the tracker's rule).
void StepEnvelope(Channel& channel, EnvelopeState& state, const Envelope& envelope, uint8_t flag,
                  bool releasedSustainEndsLoop = false);
// The volume envelope's tick, when the instrument has it on and it has not finished.
void StepVolumeEnvelope(Channel& channel, const Instrument& instrument, bool releasedSustainEndsLoop = false);
// The panning envelope's tick, when the instrument has it on and it has not finished.
void StepPanningEnvelope(Channel& channel, const Instrument& instrument, bool releasedSustainEndsLoop = false);
// While the note is released: fadeoutVolume falls by the instrument's fadeout, down to 0.
void StepFadeout(Channel& channel, const Instrument& instrument);
// The same by a given step.
void StepFadeoutBy(Channel& channel, int32_t step);
// The set-envelope-position effect: moves the volume envelope to tick param.
void SetEnvelopePosition(Channel& channel, const Instrument& instrument, uint8_t param);
// The tracker's form, done before the tick's envelope step: the envelope is set so that this
// tick's step handles tick param (arriving at a point there holds at a sustain point).
void SetEnvelopePositionAhead(EnvelopeState& state, const Envelope& envelope, uint8_t param);
// The instrument's auto-vibrato: adds to periodDelta, advances phase and sweep, sets UpdateFrequency.
void StepAutoVibrato(Channel& channel, const Instrument& instrument);
// The tracker's auto-vibrato (trackerAutoVibrato): its sweep, phase order, waves and rounding, as
// an offset to the period on either scale.
void StepTrackerAutoVibrato(Channel& channel, const Instrument& instrument, bool linear);
