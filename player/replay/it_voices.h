// Impulse Tracker's voices (it profile): the pool's voices as the tracker allocates and plays them.
// A channel's note plays on a voice of its own; a new note sends the old one to the background by
// the instrument's new-note action (or cuts it), and the voice keeps its envelopes, fade-out and
// filter there until it ends. Each tick the voices step their envelopes, fade-out and auto-vibrato,
// and their final volume, panning, pitch and filter go to the mixer's voices.
#pragma once

#include <cstdint>

struct Replayer;
struct Instrument;
struct Sample;
struct ImpulseTrackerChannel;
struct ImpulseTrackerVoice;

// The frequency in Hz at which a sample plays a note 0..119 (C-5, note 60, plays its C-5 speed).
uint32_t ItNoteFrequency(const Sample& sample, uint8_t note);
// The frequency moved by a semitone table step: note 60 is 1, each note a semitone further.
uint32_t ItTransposedFrequency(uint32_t frequency, uint8_t note);
// The oscillators' waveforms over 256 steps, -64..64: 0 sine, 1 ramp down, 2 square.
int8_t ItWaveform(uint8_t waveform, uint8_t position);
// Slides the voice's frequency of this tick (not the note's) by units of 1/768 octave on the linear
// scale, or of the tracker's periods on the Amiga scale; positive is up. A slide past the top stops
// the note. SlideVoicePitchLinear always slides on the linear scale (envelopes, auto-vibrato).
void SlideVoicePitch(Replayer& replayer, ImpulseTrackerVoice& voice, int32_t units);
void SlideVoicePitchLinear(Replayer& replayer, ImpulseTrackerVoice& voice, int32_t units);

// The channel's voice: its foreground note's, or the last it had; null before its first note.
ImpulseTrackerVoice* ChannelVoice(Replayer& replayer, const ImpulseTrackerChannel& channel);
// A voice for the channel's new note (its sample, mapped note and instrument as the cell left them),
// after the new-note action and duplicate check on the notes it already plays; null when no note
// plays (no sample, an empty sample, no voice free). Clears ChannelPlaying in flags when it stops.
ImpulseTrackerVoice* AllocateVoice(Replayer& replayer, int channel, uint16_t& flags);
// What an instrument gives a note: new-note action, panning, envelopes (carried on from the voice
// before where the instrument asks), random variations to come, the filter's defaults.
void StartInstrument(Replayer& replayer, int channel, ImpulseTrackerVoice& voice, const Instrument& instrument,
                     const ImpulseTrackerVoice* carryFrom);
// A tone portamento's instrument number switches the playing voice to another sample, from its
// start; false when that sample holds nothing (the note stops).
bool ChangeVoiceSample(Replayer& replayer, ImpulseTrackerVoice& voice, int sampleIndex);
// Qxy's retrigger: the note starts over from its start on a voice of its own (the old one rings out);
// returns the voice that plays it now.
ImpulseTrackerVoice& RetriggerVoice(Replayer& replayer, int channel, ImpulseTrackerVoice& voice);
// The loop the voice's sample plays now: the sustain loop while held, else the loop.
void SelectVoiceLoop(ImpulseTrackerVoice& voice);
// The instrument's random volume and panning variations, drawn for the channel's new note.
void ApplyRandomVariations(Replayer& replayer, ImpulseTrackerChannel& channel);
// The next number of the player's own random sequence, 0..255.
uint8_t NextItRandom(Replayer& replayer);
// Cuts the voice: the mixer ramps it out; its channel no longer plays it.
void CutItVoice(Replayer& replayer, ImpulseTrackerVoice& voice);
// The index of a voice in the pool.
int VoiceIndex(const Replayer& replayer, const ImpulseTrackerVoice& voice);

// The start of each tick: every voice back to its note's volume and frequency.
void BeginVoicesTick(Replayer& replayer);
// The end of each tick: envelopes, fade-out, final volume and panning, auto-vibrato.
void StepVoices(Replayer& replayer);
// Then the mixer's voices take pitch, loop, filter and side volumes.
void HandVoicesToMixer(Replayer& replayer);
