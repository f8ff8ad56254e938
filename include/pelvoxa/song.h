// The loaded song tree: Song, Pattern, NoteCell, Instrument, InstrumentEnvelope, Sample. One model for
// every format: each format's loader (XM, MOD, S3M) builds it in one pass, FreeSong frees it, and the
// replayer and the mixer read it on the thread that fills blocks. Field order is declaration order; no
// file layout is implied.
#pragma once

#include <cstdint>
#include <optional>

#include "pelvoxa/profile.h"

struct Song;

// Optional supplier of sample data (buffer, byteCount, bits, instrumentIndex, sampleIndex):
// writes byteCount bytes of plain signed PCM of that width into buffer. Its result is ignored.
using SampleDataHook = int (*)(void* buffer, int32_t byteCount, int32_t bits, int32_t instrumentIndex,
                               int32_t sampleIndex);

constexpr uint8_t KeyOffNote = 255;  // XM's note 97: the note is released
constexpr uint8_t NoteCutNote = 254;  // S3M's ^^: the note stops at once

// The song's file format, and so the tracker family whose rules it plays by default.
enum class SongFormat : uint8_t {
  Xm = 0,   // FastTracker 2's extended module
  Mod = 1,  // the Amiga module of ProTracker and its relatives, 4 to 32 channels
  S3m = 2,  // Scream Tracker 3's module
};
// "XM", "MOD" or "S3M".
const char* FormatName(SongFormat format);

// Sample loop modes: single bits, exactly one is set on a loaded sample.
constexpr uint8_t LoopNone = 1;
constexpr uint8_t LoopForward = 2;
constexpr uint8_t LoopPingPong = 4;

// Sample flag bits (Sample::flags).
constexpr uint8_t SampleNoPanning = 1;  // no panning of its own: an instrument number leaves the channel's (MOD, S3M)
constexpr uint8_t SampleStereo = 2;     // stored as two channels, mixed down to one when loaded (S3M)

// Envelope flag bits.
constexpr uint8_t EnvelopeOn = 1;
constexpr uint8_t EnvelopeSustain = 2;
constexpr uint8_t EnvelopeLoop = 4;

// Channel flag bits (Song::channelFlags).
constexpr uint8_t ChannelDisabled = 1;  // the file turns the channel off: its cells are not played
constexpr uint8_t ChannelFm = 2;        // an AdLib (FM) channel (S3M): its effects act, its notes sound nothing

constexpr int MaxChannels = 32;  // channels a song may have
// Every slot a note-map byte can name: an instrument keeps at most this many samples.
constexpr int MaxSamplesPerInstrument = 256;
// Points an envelope record holds; an XM envelope has at most 12 of them.
constexpr int MaxEnvelopePoints = 25;
constexpr int NoteCount = 96;  // XM's notes C-0..B-7
// Notes a cell may name, C-0..B-9: S3M cells reach past XM's 96 notes, and the note map is sized for them.
constexpr int MaxCellNote = 120;

struct NoteCell {
  uint8_t note;          // 0 none, 1..MaxCellNote C-0..B-9 (XM: up to 96), KeyOffNote, NoteCutNote
  uint8_t instrument;    // 0 none, 1..255 one-based
  uint8_t volumeColumn;  // XM's encoding: 0x10..0x50 set the volume (every format), the rest XM's commands
  uint8_t effect;        // an Effect (player/replay/effects.h): XM's 0..35, the other formats' beyond
  uint8_t param;         // as stored, in the effect's own tracker's terms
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
  // XM's finetune, -128..127 in 1/128 semitone; MOD's four-bit finetune is stored 16 times over
  // (-128..112), its steps of an eighth of a semitone. The set-finetune effect changes a player's copy.
  int8_t finetune;
  int32_t panning;      // 0..255; unused when flags has SampleNoPanning
  uint8_t bits;         // 8 or 16 while loading, 16 afterwards
  uint8_t loopMode;     // LoopNone, LoopForward or LoopPingPong
  int8_t relativeNote;  // semitones added to the played note
  int32_t index = -1;   // the sample's number in the song (Song::sampleCount); -1: none (EmptySample)
  // Hz at which the sample plays its middle C (S3M's C-4): S3M's own value; for XM and MOD the
  // speed its finetune and relative note give (8363 Hz at 0).
  uint32_t c5Speed;
  uint8_t globalVolume;  // 0..64: a sample's own share of every note it plays; 64 for XM, MOD and S3M
  uint8_t flags;         // SampleNoPanning, SampleStereo
  // A second loop that holds while the note is held, as a loop of its own: LoopNone in XM, MOD and S3M.
  uint32_t sustainLoopStart;
  uint32_t sustainLoopLength;
  uint8_t sustainLoopMode;
};

// One envelope of an instrument: up to MaxEnvelopePoints points, a loop, and a sustain loop that
// repeats while the note is held. XM's sustain point is a sustain loop of one point (start == end).
struct InstrumentEnvelope {
  EnvelopePoint points[MaxEnvelopePoints];
  uint8_t pointCount;
  uint8_t sustainStart;
  uint8_t sustainEnd;
  uint8_t loopStart;
  uint8_t loopEnd;
  uint8_t flags;  // EnvelopeOn, EnvelopeSustain, EnvelopeLoop; 0 when pointCount < 2
};

struct Instrument {
  int32_t sampleCount;           // 0..MaxSamplesPerInstrument
  const Sample* const* samples;  // sampleCount samples; null when there are none (see SampleInSlot)
  uint8_t sampleForNote[MaxCellNote];  // XM fills the first NoteCount
  InstrumentEnvelope volumeEnvelope;
  InstrumentEnvelope panningEnvelope;
  InstrumentEnvelope pitchEnvelope;  // off in XM, MOD and S3M
  uint8_t vibratoType;
  uint8_t vibratoSweep;
  uint8_t vibratoDepth;
  uint8_t vibratoRate;
  uint16_t fadeout;  // twice the file's value, 16-bit
};

// A view of one envelope of an instrument, as the XM envelope routines step it.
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

// The middle-C speed (Sample::c5Speed) of a sample tuned by semitones and 1/128 semitones: 8363 Hz
// moved by relativeNote + finetune / 128 semitones, rounded.
uint32_t C5SpeedOf(int32_t relativeNote, int32_t finetune);

Envelope VolumeEnvelopeOf(const Instrument& instrument);
Envelope PanningEnvelopeOf(const Instrument& instrument);

// A loaded song: what the file says, and nothing else. It is read-only once loaded, so any number
// of players may play or render it at once; their positions, tempos and channels are their own.
// MOD and S3M samples are each one instrument with one sample, which every note plays.
struct Song {
  Pattern* patterns;
  Instrument* instruments;
  int16_t songLength;
  int16_t restartPosition;
  int16_t channelCount;
  int32_t usedPatternCount;
  int32_t patternCount;
  int16_t instrumentCount;
  uint16_t flags;  // SongFlagLinear; XM keeps the file's flag word as it is
  int16_t defaultSpeed;
  int16_t defaultBpm;
  uint8_t orderTable[256];
  uint8_t initialGlobalVolume;
  SampleDataHook sampleDataHook;
  // Samples loaded, numbered 0..sampleCount-1 by their index field, so that a player can keep state
  // per sample (the set-finetune effect) without writing into the song.
  int32_t sampleCount;
  // The profile a player follows for this song unless its settings name one: for songs from the
  // load calls of load.h the profile of the format's tracker (Ft2, Pt2 or St3), Native for the
  // classic LoadSong.
  PlaybackProfile defaultProfile;
  SongFormat format;
  // The tracker that wrote the file, as far as its bytes tell: "ProTracker", "Scream Tracker 3.21"...
  // NUL-terminated; empty when the file does not say.
  char tracker[40];
  // Per channel: the panning it starts with (0..255, 128 centre) and its flags (ChannelDisabled).
  // XM has no channel panning; its channels start at 0 until an instrument number sets them, as the
  // player has always played them.
  uint8_t channelPanning[MaxChannels];
  uint8_t channelFlags[MaxChannels];
  // Per channel: its own volume 0..64, a share of every note it plays; 64 in XM, MOD and S3M.
  uint8_t channelVolume[MaxChannels];
  uint16_t formatFlags;   // FormatFlag* bits: the file's own playback switches
  uint8_t masterVolume;  // S3M's mixing volume 0..127 (the tracker's loudness); the player mixes at its own
};

constexpr uint16_t SongFlagLinear = 1;

// The playback switches some files carry (Song::formatFlags), read by their tracker's rules.
constexpr uint16_t FormatFlagAmigaLimits = 1;       // S3M: periods held within the Amiga's range
constexpr uint16_t FormatFlagFastVolumeSlides = 2;  // S3M: volume slides act on the row's first tick too
constexpr uint16_t FormatFlagOldVibrato = 4;        // S3M: Scream Tracker 2's vibrato, twice as deep
constexpr uint16_t FormatFlagZeroVolumeCut = 8;     // S3M: a channel silent for three rows is turned off
constexpr uint16_t FormatFlagMono = 16;             // S3M: the tracker mixed in mono; every channel centred
constexpr uint16_t FormatFlagGusDriver = 32;        // S3M: saved by the tracker playing through its GUS driver

// The profile a song plays by when a player asks for one (none: the song's default profile): the
// asked profile where its tracker reads the song's format (native and ft2 read XM, ft2 and pt2 MOD,
// st3 S3M), else the song's default where that one reads it, else the format's own tracker's (ft2 for
// XM, pt2 for MOD, st3 for S3M).
PlaybackProfile ProfileForSong(std::optional<PlaybackProfile> asked, const Song& song);
// The profile of the tracker a format comes from: Ft2, Pt2 or St3.
PlaybackProfile TrackerProfileOf(SongFormat format);

// Shared all-zero records, never freed and never written.
extern const Sample EmptySample;
extern const Instrument EmptyInstrument;
