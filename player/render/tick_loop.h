// The one loop that moves a replayer through output frames: a tick whenever the frames of the last
// one are used up, the song-end watch before each tick, and the frames between ticks handed on in
// runs. Playback's block filler, the render, the song walk and the pass counter all run on it, so a
// song's ticks, its end and its passes fall on the same frames in each.
#pragma once

#include <cstdint>

#include "player/render/song_end.h"

struct Replayer;

// What a caller of RunTicks does at each tick and with the frames between them.
class TickLoopHooks {
 public:
  virtual ~TickLoopHooks() = default;
  // Before a tick that falls due; endsPass: the tick starts a row already played in this pass (the
  // first time, the song's end). False stops the loop before the tick, which stays due and unseen
  // by the watch.
  virtual bool BeforeTick(const Replayer& replayer, bool endsPass) = 0;
  virtual void AfterTick(const Replayer&) {}
  // A run of frames between two ticks, offset frames into the call, before the song clock moves.
  virtual void Run(int32_t /*offset*/, int32_t /*frames*/) {}
};

// Runs the replayer for frames output frames from where it stands, and returns the frames run: all
// of them, or fewer when BeforeTick stopped the loop. A tick due exactly at the end is left due.
// The song time is truncated run by run, and runs end at ticks and at the end of the call: playback
// calls it once per block, and so does every walk that follows playback's clock.
int32_t RunTicks(Replayer& replayer, SongEndWatch& watch, int32_t frames, TickLoopHooks& hooks);

// The run of frames added to the replayer's song time: timeMs truncated run by run, framesMixed exact.
void AdvanceSongClock(Replayer& replayer, int32_t run);
