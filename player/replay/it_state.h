// Impulse Tracker's playback state (it profile): what each pattern channel keeps (ImpulseTrackerChannel,
// inside Channel), what each voice of the pool keeps while it plays a note in the foreground or the
// background (ImpulseTrackerVoice, beside Replayer::voices) and what the song keeps (ImpulseTrackerSong).
// Written only by the IT rules (it_rules.cpp, it_voices.cpp, it_filter.cpp) on the thread that fills
// the player's blocks; zero and unused under the other rules.
#pragma once

#include <cstdint>

struct Instrument;
struct Sample;

// ImpulseTrackerChannel::cellMask: what the row's cell gives the channel.
constexpr uint8_t CellHasNote = 1;
constexpr uint8_t CellHasInstrument = 2;
constexpr uint8_t CellHasVolume = 4;
constexpr uint8_t CellHasCommand = 8;

// ImpulseTrackerChannel::flags.
constexpr uint16_t ChannelPlaying = 1;         // the channel's foreground voice plays its note
constexpr uint16_t ChannelRowRead = 2;         // this row's cell has been acted on (repeated by SEx)
constexpr uint16_t EffectWhilePlaying = 4;     // the effect's tick part runs on later ticks while the note plays
constexpr uint16_t EffectAlways = 8;           // ... whether or not a note plays
constexpr uint16_t VolumeEffectWhilePlaying = 16;  // the volume column's tick part runs while the note plays
constexpr uint16_t PortamentoRunning = 32;     // a tone portamento heads for portaTarget
constexpr uint16_t RandomPending = 64;         // the new note's random variations are still to be drawn

// ImpulseTrackerVoice::flags.
constexpr uint32_t VoiceOn = 1u << 0;           // the voice plays (until the mixer has taken a stop)
constexpr uint32_t VoiceReleased = 1u << 1;     // note off: sustain loops and envelope sustains let go
constexpr uint32_t VoiceFading = 1u << 2;       // the fade-out runs
constexpr uint32_t VoiceStopping = 1u << 3;     // cut: the mixer ramps it out and frees it
constexpr uint32_t VoiceNewNote = 1u << 4;      // the mixer starts it afresh (position, ramp, filter history)
constexpr uint32_t VoiceVolumeEnvelope = 1u << 5;
constexpr uint32_t VoicePanningEnvelope = 1u << 6;
constexpr uint32_t VoicePitchEnvelope = 1u << 7;
constexpr uint32_t VoiceMuted = 1u << 8;        // a muted channel's note: processed, not heard
constexpr uint32_t VoiceVolumeChanged = 1u << 9;   // its final volume is to be worked out again
constexpr uint32_t VoicePanningChanged = 1u << 10;  // its final panning is to be worked out again
constexpr uint32_t VoicePitchChanged = 1u << 11;    // its step is to be worked out again
constexpr uint32_t VoiceMixChanged = 1u << 12;      // its side volumes and filter are to be handed over again
constexpr uint32_t VoiceLoopChanged = 1u << 13;     // it moved to another loop (sustain released)

// The panning value of surround, as the tracker keeps it beside 0..64.
constexpr uint8_t SurroundPanning = 100;

// One envelope's progress: the value and its slope in 16.16, the tick it is at and the tick of the
// point it heads for, and that point.
struct ItEnvelopeState {
  int32_t value;  // 16.16: 0..64 volume, -32..32 panning and pitch
  int32_t slope;  // 16.16 per tick
  int32_t tick;
  int32_t nextTick;
  int32_t point;  // the point reached last
};

struct ImpulseTrackerChannel {
  // The cell, as the tracker keeps it per channel: the last note (its own byte: 0..119, 253 fade,
  // 254 cut, 255 off; C-0 before any), instrument and volume column, and this row's command.
  uint8_t note;
  uint8_t instrument;       // 1-based, 0 none
  uint8_t volumeColumn;     // the tracker's byte 0..212
  uint8_t mappedNote;       // the note through the instrument's note map
  uint8_t sample;           // the sample the note map names, 1-based; 0 none
  uint8_t cellMask;         // CellHas*: what the row's cell gives
  uint8_t command;          // the row's effect (effects.h), 0 with param 0 for none
  uint8_t param;
  uint16_t flags;           // Channel* and Effect* above
  int16_t voice;            // its foreground voice; -1 for none
  uint8_t volume;           // 0..64: the volume its next note starts with
  uint8_t channelVolume;    // 0..64
  uint8_t panning;          // 0..64, or SurroundPanning
  // Parameter memories.
  uint8_t volumeSlideMemory;    // D, K, L
  uint8_t pitchSlideMemory;     // E, F (and G unless the song keeps Gxx apart), the volume column's e, f, g
  uint8_t portamentoMemory;     // G under compatible Gxx
  uint8_t columnSlideMemory;    // the volume column's a, b, c, d
  uint8_t channelSlideMemory;   // N
  uint8_t offsetMemory;         // O
  uint8_t highOffset;           // SAx
  uint8_t panningSlideMemory;   // P
  uint8_t retriggerMemory;      // Q
  uint8_t tempoMemory;          // T
  uint8_t globalSlideMemory;    // W
  uint8_t specialMemory;        // S
  uint8_t tremorMemory;         // I
  uint8_t arpeggioMemory;       // J
  // What the row's effect does on later ticks.
  int8_t slideStep;             // D, N, P, W: per tick
  uint16_t pitchStep;           // E, F, G: units per tick
  bool portamentoUp;            // G: towards higher frequencies
  uint32_t portamentoTarget;    // Hz
  uint8_t volumeCommand;        // the volume column's command 0..7 (a..h) on later ticks
  uint8_t vibratoSpeed, vibratoDepth, vibratoPosition, vibratoWaveform;
  int8_t vibratoValue;          // the last value read, which old effects reuse on the row's first tick
  uint8_t tremoloSpeed, tremoloDepth, tremoloPosition, tremoloWaveform;
  int8_t tremoloValue;
  uint8_t panbrelloSpeed, panbrelloDepth, panbrelloPosition, panbrelloWaveform;
  int8_t panbrelloValue;
  uint8_t tremorCount, tremorOnTicks, tremorOffTicks;
  bool tremorOn;
  uint8_t arpeggioStep;         // 0, 1, 2: the base note, x or y semitones above
  uint8_t retriggerCount;
  uint8_t specialCommand;       // S's high nibble this row, and its count down (SC, SD)
  int8_t specialCount;
  uint8_t loopStartRow, loopCount;  // SBx
  uint8_t activeMacro;          // SFx: the parametered macro Z00..Z7F send
  // The filter this channel's foreground note plays through, as the MIDI macros set it.
  uint8_t cutoff;     // 0..127
  uint8_t resonance;  // 0..127
};

struct ImpulseTrackerVoice {
  uint32_t flags;        // Voice* above
  int8_t channel;        // the pattern channel that started its note
  bool background;       // no longer its channel's foreground note (new-note action, cut)
  const Instrument* instrument;  // null in sample mode
  const Sample* sample;
  uint8_t instrumentNumber;  // 1-based
  uint8_t sampleNumber;      // 0-based
  uint8_t note;              // the pattern note that started it (duplicate checks, macros)
  uint8_t newNoteAction, duplicateCheckType, duplicateCheckAction;
  uint8_t volume;         // 0..64: this tick's (tremolo, tremor)
  uint8_t volumeSet;      // 0..64: the note's
  uint8_t channelVolume;  // 0..64
  uint8_t sampleVolume;   // 0..128: sample and instrument global volume, random variation
  int32_t fadeout;        // 1024 full .. 0
  uint8_t panning;        // 0..64 or SurroundPanning: this tick's (panbrello)
  uint8_t panningSet;
  uint32_t frequency;     // Hz: this tick's (vibrato, arpeggio, envelopes)
  uint32_t frequencySet;  // Hz: the note's, which slides move
  ItEnvelopeState volumeEnvelope, panningEnvelope, pitchEnvelope;
  uint16_t autoVibratoDepth;  // 8.8
  uint8_t autoVibratoPosition;
  uint8_t finalVolume;      // 0..128, as the tracker weighs voices against each other
  uint16_t volume16;        // 0..32768
  uint8_t finalPanning;     // 0..64 or SurroundPanning, the separation applied
  uint8_t loop;             // VoiceLoop* (voice.h): the loop the sample plays now
  uint8_t cutoff;           // the filter it kept when it went to the background
  uint8_t resonance;
  uint8_t filterEnvelope;   // 0..255: the filter envelope's factor on the cutoff (255: none)
};

struct ImpulseTrackerSong {
  int32_t passTicksLeft;   // ticks left in this pass of the row
  int32_t rowPasses;       // passes of the row still to come after this one (SEx)
  bool rowDelaySet;        // an SEx of this row counted already: the leftmost wins
  int32_t breakRow;        // where the next pattern starts after a break
  // The row and order position the next row follows: this row's, or where B, C and SB leave them
  // (C and B: past any pattern's end, so that the next order position follows; SB: a row before
  // the loop's start; B: the position before the jump's target).
  int32_t processRow;
  int32_t processOrder;
  bool patternLooping;     // an SBx of this row jumped back: a C on the row is ignored
  uint32_t random;         // the player's own random number state (volume and panning swing, waveforms)
  // The MIDI interpreter of the filter's messages (F0 F0 00|01 value), one for the song.
  uint8_t midiState;
  uint8_t midiType;
  uint8_t lastMidiByte;
};
