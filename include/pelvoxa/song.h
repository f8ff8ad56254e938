// The loaded song tree: Song, Pattern, NoteCell, Instrument, Envelope, Sample.
// Built by the XM loader in one pass and freed by FreeSong; read by the replayer and the mixer
// on the thread that fills blocks. Field order is declaration order; no file layout is implied.
#pragma once

#include <atomic>
#include <cstdint>

#include "pelvoxa/profile.h"

struct Song;

// Optional supplier of sample data (buffer, byteCount, bits, instrumentIndex, sampleIndex):
// writes byteCount bytes of plain signed PCM of that width into buffer. Its result is ignored.
using SampleDataHook = int (*)(void* buffer, int32_t byteCount, int32_t bits, int32_t instrumentIndex,
                               int32_t sampleIndex);

constexpr uint8_t KeyOffNote = 255;  // the file's note 97

// Sample loop modes: single bits, exactly one is set on a loaded sample.
constexpr uint8_t LoopNone = 1;
constexpr uint8_t LoopForward = 2;
constexpr uint8_t LoopPingPong = 4;

// Envelope flag bits.
constexpr uint8_t EnvelopeOn = 1;
constexpr uint8_t EnvelopeSustain = 2;
constexpr uint8_t EnvelopeLoop = 4;

constexpr int MaxChannels = 32;  // channels a song may have
// Every slot a note-map byte can name: an instrument keeps at most this many samples.
constexpr int MaxSamplesPerInstrument = 256;
constexpr int MaxEnvelopePoints = 12;
constexpr int NoteCount = 96;

struct NoteCell {
  uint8_t note;          // 0 none, 1..96 C-0..B-7, KeyOffNote
  uint8_t instrument;    // 0 none, 1..128 one-based
  uint8_t volumeColumn;  // as stored
  uint8_t effect;        // 0..35 as stored
  uint8_t param;         // as stored
};

struct Pattern {
  int32_t rowCount;
  NoteCell* cells;  // rowCount x channelCount, row-major
};

struct EnvelopePoint {
  uint16_t tick;   // ticks from the start of the note
  uint16_t value;  // 0..64; a panning envelope is centred on 32
};

struct Sample {
  int16_t* data;        // length frames + 8 extra frames; null when length is 0
  uint32_t length;      // frames
  uint32_t loopStart;   // first frame of the loop
  uint32_t loopLength;  // frames in the loop; loopStart + loopLength is the loop end
  uint8_t volume;       // 0..64
  int8_t finetune;      // as stored; the set-finetune effect changes a player's copy
  int32_t panning;      // 0..255
  uint8_t bits;         // 8 or 16 while loading, 16 afterwards
  uint8_t loopMode;     // LoopNone, LoopForward or LoopPingPong
  int8_t relativeNote;  // semitones added to the played note
  int32_t index = -1;   // the sample's number in the song (Song::sampleCount); -1: none (EmptySample)
};

struct Instrument {
  int32_t sampleCount;           // 0..MaxSamplesPerInstrument
  const Sample* const* samples;  // sampleCount samples; null when there are none (see SampleInSlot)
  uint8_t sampleForNote[NoteCount];
  EnvelopePoint volumePoints[MaxEnvelopePoints];
  EnvelopePoint panningPoints[MaxEnvelopePoints];
  // The XM field run from volumePointCount to fadeout, decoded from one 16-byte read.
  uint8_t volumePointCount;
  uint8_t panningPointCount;
  uint8_t volumeSustainPoint;
  uint8_t volumeLoopStart;
  uint8_t volumeLoopEnd;
  uint8_t panningSustainPoint;
  uint8_t panningLoopStart;
  uint8_t panningLoopEnd;
  uint8_t volumeFlags;   // 0 when volumePointCount < 2
  uint8_t panningFlags;  // 0 when panningPointCount < 2
  uint8_t vibratoType;
  uint8_t vibratoSweep;
  uint8_t vibratoDepth;
  uint8_t vibratoRate;
  uint16_t fadeout;  // twice the file's value, 16-bit
};

// A view of one envelope of an instrument, handed to the envelope routines together.
struct Envelope {
  const EnvelopePoint* points;
  uint8_t pointCount;
  uint8_t sustainPoint;
  uint8_t loopStart;
  uint8_t loopEnd;
  uint8_t flags;
};

// The sample that a note-map slot names: EmptySample for a slot the instrument does not have.
const Sample& SampleInSlot(const Instrument& instrument, int slot);

Envelope VolumeEnvelopeOf(const Instrument& instrument);
Envelope PanningEnvelopeOf(const Instrument& instrument);

// A loaded song: what the file says, and nothing else. It is read-only once loaded, so any number
// of players may play or render it at once; their positions, tempos and channels are their own.
struct Song {
  Pattern* patterns;
  Instrument* instruments;
  int16_t songLength;
  int16_t restartPosition;
  int16_t channelCount;
  int32_t usedPatternCount;
  int32_t patternCount;
  int16_t instrumentCount;
  uint16_t flags;  // bit 0: linear frequency table
  int16_t defaultSpeed;
  int16_t defaultBpm;
  uint8_t orderTable[256];
  uint8_t initialGlobalVolume;
  SampleDataHook sampleDataHook;
  // Samples loaded, numbered 0..sampleCount-1 by their index field, so that a player can keep state
  // per sample (the set-finetune effect) without writing into the song.
  int32_t sampleCount;
  // The profile a player follows for this song unless its settings name one: Ft2 for songs from
  // the load calls of load.h, Native for the classic LoadSong.
  PlaybackProfile defaultProfile;
  // Players using the song now: each from Play until Stop (or its next Play), and each Render, Walk
  // or measure while it runs. FreeSong refuses a song in use. Counted by the threads that own those
  // players; not part of what the file says.
  mutable std::atomic<int32_t> users;
};

constexpr uint16_t SongFlagLinear = 1;

// Shared all-zero records, never freed and never written.
extern const Sample EmptySample;
extern const Instrument EmptyInstrument;
