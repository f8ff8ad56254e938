// Music that drives pictures: what a Player tells its host beside the sound. The row clock (where
// the song is, to the frame, with the fraction of the row), the song's events stamped with the
// frame at which they are heard (rows, order positions, loops, the end, notes, key-offs and the
// musician's sync command), and each channel's state in the block heard. Playback through a device
// and pulled playback (Player::Read) report them alike; the calls are on Player (player.h).
//
//   Player player;
//   player.BeginReading(song);
//   // the host's audio callback:       player.Read(out, frames);
//   // the host's picture, each frame:
//   RowClock clock;
//   if (player.CopyRowClock(clock)) DrawAt(clock.rows);  // 12.25: a quarter into the 13th row played
//   SongEvent events[64];
//   for (int32_t i = 0, n = player.PollEvents(events, 64); i < n; ++i) {
//     if (events[i].kind == SongEventKind::Sync) Flash(events[i].value);
//   }
#pragma once

#include <cstdint>

#include "pelvoxa/song.h"

// Where the song is at the frame heard (or read): the row clock.
struct RowClock {
  int32_t order = 0;    // order position
  int32_t pattern = 0;  // the pattern it plays
  int32_t row = 0;
  int32_t tick = 0;     // tick within the row
  // How far the frame heard lies into its row, 0 (its first frame) up to but not including 1:
  // ticks run and the part of the tick in progress, over the row's ticks (a pattern delay's
  // included). It moves frame by frame, not block by block.
  double rowFraction = 0.0;
  // Rows started since the song's start, less one, plus rowFraction: 0.0 at the first frame, 12.25
  // a quarter into the 13th row played. Only grows while the song plays: loops, jumps and the song's
  // own end go on counting. A seek sets it to the rows the song plays up to the target.
  double rows = 0.0;
  int64_t frame = 0;        // frames of the song up to the frame heard, as HeardBlock::frame counts them
  double seconds = 0.0;     // frame / rate: the song's time, exact
  int64_t outputFrame = 0;  // frames of output played since Play (or read since BeginReading)
  int32_t speed = 0;        // ticks per row
  int32_t bpm = 0;
  bool playing = false;     // playing (or reading) and not paused
  bool ended = false;       // the song came back to a row already played, at or before this frame
};

// What happened, by kind; SongEvent says what each field holds for it.
enum class SongEventKind : uint8_t {
  RowStart,     // a row starts: order, pattern, row; value: the row's speed
  OrderStart,   // an order position starts (its first row played, as the song or a jump reaches it)
  PatternLoop,  // a pattern loop (E6x, SBx) goes back: channel; row: the loop's first row, playing again;
                // value: the times it goes back still to come, this one included
  SongEnd,      // the song comes back to a row already played (each pass's end): value 1 when a
                // position jump (Bxx) took it back, 0 when it came round by itself, its order list
                // run out (or a pattern break past its end)
  NoteOn,       // a note starts on channel: note, instrument, volume; value 1 for a retrigger
                // (E9x, Rxy), 0 for a note of the pattern (delayed ones included)
  KeyOff,       // channel's note is released (a key-off note or Kxx)
  Sync,         // the musician's sync command (E8x in XM and MOD songs, S0x in S3M songs): channel;
                // value: x, 0..15
};
constexpr uint32_t EventKindBit(SongEventKind kind) { return uint32_t{1} << static_cast<uint32_t>(kind); }
constexpr uint32_t AllSongEvents = (uint32_t{1} << 7) - 1;

struct SongEvent {
  int64_t frame = 0;        // frames of the song up to where it is heard, as RowClock::frame
  int64_t outputFrame = 0;  // frames of output up to where it is heard, as RowClock::outputFrame
  int64_t rowIndex = 0;     // the row's number among the rows played since the start (RowClock::rows)
  int32_t value = 0;        // by kind (SongEventKind)
  int16_t order = 0;        // the position of the row the event falls in
  int16_t pattern = 0;
  int16_t row = 0;
  SongEventKind kind = SongEventKind::RowStart;
  int8_t channel = -1;      // 0..31, or -1 for an event of the whole song
  uint8_t note = 0;         // NoteOn: 1..96 (C-0 is 1), as the pattern writes it
  uint8_t instrument = 0;   // NoteOn: 1-based
  uint8_t volume = 0;       // NoteOn: the channel's volume as the note starts, 0..64
};

// Called on the thread that mixes (the mixing thread in device playback, the reading thread in
// pulled playback) for each event as its frame is heard or read, in order. It must return quickly
// and must not call the player. user is what SetEventCallback was given.
using SongEventCallback = void (*)(const SongEvent& event, void* user);

// Events the player's queue holds for PollEvents; beyond that the oldest are dropped and counted.
// In device playback the queue also holds what is mixed ahead and not yet heard (up to twice
// PlayerSettings::bufferMilliseconds), so a song busier than this many events in that time loses
// some even when polled often: ask for fewer kinds (SetEventKinds) or a shorter buffer then.
constexpr int32_t EventQueueCapacity = 4096;

// One channel in the block heard (or read).
struct ChannelState {
  // The peak of the channel's sound on each side over the block, 1.0 being 16-bit full scale,
  // before the player's gain and stereo separation: the loudest frames of the sample stretch it
  // played (found in a table of peaks per 256 frames) times the side's gain at the block's end.
  // 0 for a muted channel.
  float levelLeft = 0.0f;
  float levelRight = 0.0f;
  float frequency = 0.0f;  // the sample's frames per second as it plays, 0 when silent
  int16_t sample = -1;     // the sounding sample's number in the song (Sample::index); -1 when silent
  uint8_t note = 0;        // the channel's last note, 1..96, 0 before its first
  uint8_t instrument = 0;  // the instrument of that note, 1-based; 0 before the first note
  uint8_t volume = 0;      // the channel's volume, 0..64 (up to 255 where a set-volume goes past it)
  uint8_t panning = 128;   // the panning heard, 0 (left) ..255 (right), 128 centre
  bool muted = false;      // muted by Player::SetMutedChannels
};

// Every channel of the song in one block, copied together.
struct ChannelStates {
  int32_t channels = 0;  // the song's channels; the entries past them are left as they were
  int64_t frame = 0;     // song frames up to the end of the block they describe
  ChannelState channel[MaxChannels];
};

// How pulled playback treats the song's end (Player::BeginReading).
enum class ReadEnd : uint8_t {
  PlayOn,  // on round the song's loop, as playback through a device does
  Stop,    // the last frame read is the one before the end, as Render with RenderUntilEnd
};

// The ranges of the run-time controls (Player::SetBpm, SetSpeed, SetTempoFactor, SetPitchFactor).
constexpr int32_t MinTempoBpm = 1;
constexpr int32_t MaxTempoBpm = 255;
constexpr int32_t MinTicksPerRow = 1;
constexpr int32_t MaxTicksPerRow = 31;
constexpr double MinTempoFactor = 0.25;
constexpr double MaxTempoFactor = 4.0;
constexpr double MinPitchFactor = 0.25;
constexpr double MaxPitchFactor = 4.0;
