// Voice: one sample being played. Each replayer has a pool of 256 (Replayer::voices), all mixed:
// pattern channel k plays on voice k or its twin k + MaxChannels, and the rules that keep notes
// ringing in the background (IT's new-note actions) take the voices above those. The replayer
// (UpdateVoice) writes the playing parameters; the mixer advances position and ramps.
#pragma once

#include <bitset>
#include <cstdint>

#include "pelvoxa/song.h"

struct Sample;
struct Channel;
struct Replayer;

constexpr int VoiceCount = 256;
constexpr int MixedVoiceCount = VoiceCount;
// Voices 0..ChannelVoiceCount-1 belong to the pattern channels (k and its twin k + MaxChannels).
constexpr int ChannelVoiceCount = 2 * MaxChannels;
static_assert(ChannelVoiceCount <= VoiceCount);
// A set of voices by index: the voices of muted channels, which the mixer advances without adding.
using VoiceMask = std::bitset<VoiceCount>;

// Which of its sample's loops a voice plays: the sample's loop, as every format plays it; IT's
// sustain loop while the note is held; or none (a released sustain loop with no loop after it).
constexpr uint8_t VoiceLoopSample = 0;
constexpr uint8_t VoiceLoopSustain = 1;
constexpr uint8_t VoiceLoopNone = 2;

struct Voice {
  int32_t index;         // own number in the pool
  int32_t channel;       // the pattern channel whose note it plays, -1 for none: muting and levels follow it
  int32_t finalVolume;   // 0..255, not read by the mixer
  int32_t finalPanning;  // 0..255, not read by the mixer
  int32_t startOffset;   // frame at which the next note on this voice begins
  const Sample* sample;  // null = silent
  int32_t volumeLeft;    // 0..255 target gain, units of 1/255
  int32_t volumeRight;   // 0..255
  int32_t position;            // integer part of the play position, frames
  uint32_t positionFraction;   // units of 2^-32 frame
  uint32_t stepFraction;       // units of 2^-32 frame
  int32_t step;                // integer part of the 32.32 step
  int32_t direction;           // 1 forward, 2 backward (ping-pong only)
  int32_t lastVolumeLeft;      // volumeLeft when the mixer last planned a ramp
  int32_t lastVolumeRight;
  int32_t currentVolumeLeft;   // 24.8 volume units (255 * 256 = full gain)
  int32_t currentVolumeRight;  // 24.8
  float rampStepLeft;          // gain units per frame (1.0 = volume 255)
  float rampStepRight;
  int32_t rampRemaining;       // frames left in the ramp; 0 = none
  int32_t rampFrames;          // length of the next ramp the mixer plans; 0 = the mixer's own
  // The sample whose loop the voice moves on to when it next reaches the end of its loop or sample
  // (pt2's sample swap); null for none. A sample without a loop there silences the voice.
  const Sample* nextSample;
  uint8_t loop;  // VoiceLoop*: which loop of its sample it plays
  // IT's mixer turns a ping-pong loop half a frame before its end: a loop of L frames repeats every
  // 2L - 1 frames, in tune with a forward loop of that length (Bidi-Loops).
  bool pingPongTurnsEarly;
  // IT's mixer glides each gain a 256th of the way to its target every frame (at 44.1 kHz) instead of
  // ramping straight there: notes start, end and change volume on that curve. The mixer follows it
  // in straight pieces of a quarter of its ramp length.
  bool exponentialRamp;
  // IT's resonant low-pass filter over the resampled frames, before the gains:
  // y = filterA * x + filterB * y1 + filterC * y2. Off unless filterOn.
  bool filterOn;
  float filterA;
  float filterB;
  float filterC;
  float filterHistory[2];  // y1, y2
};

// The pool as a fresh start leaves it: every voice silent, with its number, step 1 and the channel
// it belongs to (k for voices k and k + MaxChannels, none above them).
void ClearVoices(Voice* voices);
// The voices that play the notes of a set of channels (bit k: channel k): each one's own voice, its
// twin and the notes it left ringing in the background.
VoiceMask VoicesOfChannels(const Voice* voices, uint64_t channels);
// The tick's last step for a channel: turns its update flags into the parameters of its voice (a new
// note on the twin voice when the current one still sounds, final volume and panning, side volumes,
// step). sample is the one the channel's instrument and note select.
void UpdateVoice(Replayer& replayer, Channel& channel, const Sample* sample);
// Sets the step of the channel's sounding voice afresh from its period and the replayer's pitch
// factor, as the tick's last step does: for a pitch factor changed between ticks.
void RetuneVoice(Replayer& replayer, Channel& channel);
// The voice's final volume 0..255 from the channel's volume, envelope, fade-out and global volume.
int32_t FinalVolume(const Channel& channel, int32_t globalVolume);
// The voice's final panning 0..255 from the channel's panning and panning envelope.
int32_t FinalPanning(const Channel& channel);
