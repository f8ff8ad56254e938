// Per-channel replayer state: Channel, EnvelopeState, update flags. Each replayer has a table of 32
// channels (Replayer::channels), written by row processing, tick effects and the envelope routines
// on the thread that fills its blocks.
#pragma once

#include <cstdint>

#include "pelvoxa/song.h"

struct Voice;

// updateFlags bits: what a tick changed, acted on by UpdateVoice as the tick's last step.
constexpr uint8_t UpdateFrequency = 1;
constexpr uint8_t UpdateVolume = 2;
constexpr uint8_t UpdatePanning = 4;
constexpr uint8_t TriggerNote = 8;
constexpr uint8_t CutVoice = 16;  // the note stops: its voice rings out and the channel falls silent
constexpr uint8_t RewindVoice = 32;
// The channel's sample changes under the sounding voice: at once, the voice keeping its position
// (st3), or when the voice next reaches the end of its loop or sample (pt2's sample swap).
constexpr uint8_t SwapSampleNow = 64;
constexpr uint8_t SwapSampleAtEnd = 128;

struct EnvelopeState {
  int32_t position;   // ticks since the note's instrument was set
  int32_t nextPoint;  // index of the point the envelope heads for
  int32_t level;      // 16.16
  int32_t output;     // level >> 16: 0..64 (panning: 32 = centre)
  int32_t slope;      // 16.16 per tick
  uint8_t finished;   // 1 once the last point was reached
};

// ProTracker's channel state beyond the shared fields, kept under the pt2 rules only. Periods are
// the Amiga's; the voice hears `heardPeriod` and the shared volume fields as the hardware registers.
struct ProTrackerChannel {
  int32_t period;         // the channel's period, which slides move (16 bits, as the tracker keeps it)
  uint16_t cellPeriod;    // the period the row's cell gives; 0 for none
  uint16_t command;       // the row's effect << 8 | parameter
  uint16_t wantedPeriod;  // tone portamento's target; 0 once reached
  uint16_t heardPeriod;   // what the voice plays at (vibrato, arpeggio and glissando move it)
  uint8_t heardVolume;    // 0..64: what the voice plays at (tremolo moves it)
  uint8_t finetune;       // 0..15: the period table's row
  uint32_t start;         // frames: where the next note starts in the sample; 9xx moves it
  uint32_t remaining;     // frames from start to the end of the first pass (loop end or sample end)
  bool offsetPastEnd;     // 9xx went past the sample: the next note plays its loop, or nothing
  uint8_t portaTowardSmaller;  // tone portamento heads for smaller periods
  uint8_t portaSpeed;
  uint8_t vibratoCommand;   // speed << 4 | depth
  uint8_t vibratoPosition;  // 0..255, the sign in bit 7
  uint8_t tremoloCommand;
  uint8_t tremoloPosition;
  uint8_t waveControl;      // low nibble vibrato, high nibble tremolo; bit 2 of each: no restart
  uint8_t glissando;
  uint8_t offsetMemory;     // 9xx's last parameter
  uint8_t loopRow;          // E60's row
  uint8_t loopCount;
  bool started;             // a note has started on the voice and it runs on (the hardware's DMA)
};

// Scream Tracker 3's channel state beyond the shared fields, kept under the st3 rules only. Periods
// are the tracker's (14317056 / period Hz); the voice hears `period` as the shared period field.
struct ScreamTrackerChannel {
  int32_t period;          // what the voice hears before the output limits (vibrato and arpeggio move it)
  int32_t basePeriod;      // the note's period, which slides move; 0 before any note
  int32_t targetPeriod;    // tone portamento's target
  uint32_t c4Speed;        // Hz of the sample's middle C, 16 bits; S2x changes it for the channel
  uint8_t note;            // the last note, as the tracker codes it: octave << 4 | semitone
  int32_t volume;          // 0..63: what the voice hears (tremolo and tremor move it)
  int32_t baseVolume;      // the note's volume, which slides move
  uint8_t lastParameter;   // the memory most effects share (sharedEffectMemory)
  uint8_t vibratoParameter;  // H and U
  uint8_t portaParameter;    // G and L
  uint8_t ownMemory[64];     // per effect, without sharedEffectMemory
  uint8_t oscillatorPosition;  // 0..126 in steps of 2; bit 7: the next vibrato starts over
  uint8_t vibratoWaveform;     // S3x: 0..7
  uint8_t tremoloWaveform;     // S4x: 0..7
  uint8_t glissando;
  uint8_t tremorLeft;      // ticks left in the tremor's phase
  bool tremorOn;
  uint8_t retrigCount;
  uint8_t noteCutCount;
  uint8_t noteDelayCount;
  uint32_t sampleOffset;   // frames: where the next note starts
  uint32_t offsetMemory;   // O's last non-zero offset, frames
  uint8_t zeroVolumeRows;  // rows left before a silent channel is turned off (FormatFlagZeroVolumeCut)
  bool cut;                // ^^ stopped the note: only a new note brings it back
  bool frozen;             // SCx stopped the voice: the next pitch it is given brings it back
  bool silent;             // what the voice was last told: cut, frozen or period 0
  bool hasInstrument;      // an instrument number with a sample has been given
  bool used;               // a cell has named the channel
};

struct Channel {
  uint8_t note;         // zero-based last note given
  uint8_t updateFlags;  // Update*/TriggerNote/RewindVoice
  // This tick's volume change is a set (volume command, restored sample volume, cut, release to
  // silence, tremor gate) rather than a slide; with tickLongVolumeRamps it ramps in 5 ms.
  uint8_t quickRamp;
  Voice* voice;         // voice i or its twin i + 32
  int32_t period;       // before vibrato, arpeggio and auto-vibrato
  int32_t volume;       // 0..64 (the set-volume effect may exceed it)
  int32_t panning;      // 0..255, 128 centre (volume column slides may leave the range)
  int32_t volumeDelta;  // this tick's tremolo/tremor offset
  int32_t periodDelta;  // this tick's vibrato/arpeggio/auto-vibrato offset
  EnvelopeState volumeEnvelope;
  EnvelopeState panningEnvelope;
  int32_t fadeoutVolume;        // 65536 full .. 0
  int32_t autoVibratoPosition;  // 0..255
  int32_t autoVibratoTicks;     // capped at the instrument's vibratoSweep; under the tracker's
                                // rules 0 until the note's first tick sets the sweep up
  int32_t autoVibratoAmplitude;  // tracker's rules: depth << 8 at full depth
  int32_t autoVibratoSweepStep;  // tracker's rules: amplitude added per held tick; 0 once swept
  uint8_t keyOff;
  uint8_t instrument;  // zero-based
  uint8_t realNote;    // note + relativeNote, modulo 256
  int32_t notePeriod;  // period of the last note given
  uint8_t lastEffect;  // effect of the previous row's cell
  int32_t sampleOffset;  // memory of the sample-offset effect, units of 256 frames
  // Effect memories: the last non-zero parameter of each effect.
  uint8_t portaDownSpeed;
  uint8_t portaUpSpeed;
  uint8_t extraFinePortaDownSpeed;
  uint8_t extraFinePortaUpSpeed;
  uint8_t volumeSlideParam;  // shared by A, 5 and 6
  uint8_t panningSlideParam;
  // Multi-retrigger.
  uint8_t retrigVolumeChange;
  uint8_t retrigInterval;
  // Tone portamento.
  int32_t portaTarget;
  uint8_t portaSpeed;
  // Vibrato and tremolo oscillators: phases -32..31.
  int8_t vibratoPosition;
  uint8_t vibratoSpeed;
  uint8_t vibratoDepth;
  int8_t tremoloPosition;
  uint8_t tremoloSpeed;
  uint8_t tremoloDepth;
  // Tremor cycle.
  uint8_t tremorCounter;
  uint8_t tremorOnTicks;
  uint8_t tremorOffTicks;
  // Pattern loop.
  int32_t loopStartRow;
  int32_t loopCounter;
  uint8_t waveforms;  // low nibble vibrato, high nibble tremolo
  uint8_t fineVolumeSlideParam;  // shared by EA and EB, or EA's alone (separateFineVolumeSlideMemories)
  uint8_t finePortaUpSpeed;
  uint8_t finePortaDownSpeed;
  // Kept only under the tracker's rules (playback_flags.h); zero and unused otherwise.
  uint8_t nextInstrument;          // the last instrument number given, taken by the next note
  int8_t finetune;                 // the finetune the sounding note was started with
  int8_t portaDirection;           // tone portamento: +1 toward larger periods, -1 smaller, 0 none
  uint8_t glissando;               // E3x: tone portamento moves in semitones
  uint8_t fineVolumeSlideDownParam;  // EB's memory
  uint8_t retrigCounter;           // ticks since the multi-retrigger last fired
  uint8_t volumeHeld;              // volumeDelta holds across ticks until the volume is next set
  uint16_t fadeoutStep;            // the fade-out of the instrument last triggered
  // The tracker families' own state (rules.h): zero and unused under the others' rules.
  ProTrackerChannel protracker;
  ScreamTrackerChannel screamTracker;
};
