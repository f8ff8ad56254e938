// The tick loop shared by playback, rendering and the song walk, and the song clock it keeps.
#include "player/render/tick_loop.h"

#include <algorithm>

#include "player/replay/replayer.h"
#include "player/replay/sequencer.h"

int32_t RunTicks(Replayer& replayer, SongEndWatch& watch, int32_t frames, TickLoopHooks& hooks) {
  int32_t done = 0;
  while (done < frames) {
    if (replayer.tickFramesLeft == 0) {
      if (!hooks.BeforeTick(replayer, watch.EndsPass(replayer))) break;
      watch.TickStarts(replayer);
      RunSongTick(replayer);
      hooks.AfterTick(replayer);
      // Read after the tick, so that a tempo change made by this tick sets its own length.
      replayer.tickFramesLeft = std::max(replayer.framesPerTick, 1);
    }
    const int32_t run = std::min(replayer.tickFramesLeft, frames - done);
    hooks.Run(done, run);
    AdvanceSongClock(replayer, run);
    replayer.tickFramesLeft -= run;
    done += run;
  }
  return done;
}

void AdvanceSongClock(Replayer& replayer, int32_t run) {
  // Truncated run by run: the song time runs about 5 % slow against the audio, as the show's
  // timeline expects. The inverse rate is held in single precision: a run of 882 frames adds 19 ms.
  const float inverseRate = 1.0f / static_cast<float>(replayer.mixRate);
  replayer.timeMs += static_cast<int64_t>(run * static_cast<double>(inverseRate) * 1000.0);
  replayer.framesMixed += run;
}
