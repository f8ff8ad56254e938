// Offline rendering: a song mixed on the same block path as playback, without device or thread,
// as fast as the mixer goes; and the rule every tool uses for where a song ends.
//
//   RenderSong(song, RenderUntilEnd, [&](const int16_t* pcm, int32_t frames) {
//     return sf_writef_short(file, pcm, frames) == frames;
//   });
#pragma once

#include <cstdint>
#include <functional>

#include "pelvoxa/settings.h"
#include "pelvoxa/song.h"

// Where a replayer stands: position, tempo, global volume and time. A walk shows it to its walker
// before and after every tick; each player has its own.
struct PlayState {
  const Song* song = nullptr;
  int32_t orderPosition = 0;
  int32_t row = 0;
  int32_t tick = 0;  // tick within the row; 0 starts it
  int32_t speed = 0;  // ticks per row
  int32_t bpm = 0;
  int32_t patternDelayTicks = 0;   // extra ticks a pattern delay adds to the row
  int32_t nextOrderPosition = -1;  // taken at the next row start; -1 = none
  int32_t nextRow = -1;            // taken at the next row start; -1 = none
  int32_t globalVolume = 0;        // 0..64
  uint8_t globalVolumeSlideMemory = 0;
  int32_t tickFramesLeft = 0;  // output frames still to mix before the next tick
  int32_t framesPerTick = 0;
  // Song time in milliseconds as the intro's timeline follows it: the sum of the mixed runs, each
  // truncated, about 5 % slow against the audio.
  int64_t timeMs = 0;
  int64_t framesMixed = 0;  // exact output frames since the start
};

// Where a song ends: the first time playback comes back to an order position and row it has already
// played with the same pattern loops (E6x) running, at the same counts; that is, the end of the
// order list going to the restart position, or a jump or break backward, but not a loop playing its
// rows again, nor a jump or break inside a loop that is still counting. Songs that never come back
// to a played row stop after this long, and so does every render, walk or measure of passes
// (SongLengthFrames) however many are asked.
constexpr int64_t RenderCapFrames = int64_t{30} * 60 * MixRate;
// RenderCapFrames at an output rate (MinRate..MaxRate): the same 30 minutes.
int64_t RenderCapFramesAt(int32_t rate);
// Frame count that asks RenderSong to stop where the song ends.
constexpr int64_t RenderUntilEnd = -1;

// Receives the rendered PCM in order: frames x 2 values, left first, or frames values from a mono
// player (PlayerSettings::channels 1). False stops the render.
using PcmSink = std::function<bool(const int16_t* pcm, int32_t frames)>;
// The same render as floats: the mix with the player's gain, stereo separation and channels
// applied, scaled so that 1.0 is 16-bit full scale (32768), neither rounded nor clipped. Rounding
// value x 32768 half to even and clipping it to 16 bits gives the PcmSink's values bit for bit.
using FloatPcmSink = std::function<bool(const float* pcm, int32_t frames)>;

enum class RenderEnd {
  SongEnd,  // the song came back to a played row; the last frame is the one before it
  Limit,    // the frame count asked for was rendered
  Cap,      // RenderCapFrames rendered before the song ended
  Stopped,  // the sink said stop (or threw)
  Busy,     // the player is playing: a player renders or plays, one at a time
  NoSong,   // null song
  BadStart,  // Player::RenderAt: a start frame below 0 or past the render cap
};

struct RenderResult {
  RenderEnd end;
  int64_t frames;  // frames handed to the sink
};

// A walk through the song without mixing: the replayer's ticks exactly as playback meets them, the
// song time advanced run by run across block boundaries as the block filler does, and the same end
// rule, at the cost of the ticks alone. BeforeTick sees the state before each tick and may stop the
// walk there (false); AfterTick sees it after the tick.
struct SongWalker {
  virtual ~SongWalker() = default;
  virtual bool BeforeTick(const PlayState& state) = 0;
  virtual void AfterTick(const PlayState& state) = 0;
};

// The free functions below play the song with its own default profile (Song::defaultProfile); a
// Player with a profile in its settings renders, walks and measures with that one instead.
//
// Renders the song from its start on a player of its own with default settings: frames of output,
// or RenderUntilEnd for up to the frame where the song ends (at most RenderCapFrames). Player::Render
// does the same on a player of the caller's.
RenderResult RenderSong(const Song* song, int64_t frames, const PcmSink& sink);
// Walks the song from its start on a player of its own, for frames or RenderUntilEnd for up to its
// end (at most RenderCapFrames). The result's frames are the frames walked; Stopped when the walker
// stopped it.
RenderResult WalkSong(const Song* song, int64_t frames, SongWalker& walker);
// Frames from the start to the end of the song's passes-th pass (1: where it first ends; each further
// pass goes round its loop again, to the next return to a row of that pass); -1 when the passes do
// not all end within RenderCapFrames (one cap for all of them).
int64_t SongLengthFrames(const Song* song, int passes = 1);
