// The song walk: the replayer's ticks from the song's start exactly as playback meets them, without
// mixing, with the song time advanced run by run across block boundaries as the block filler does.
#pragma once

#include <cstdint>

#include "pelvoxa/render.h"

struct Replayer;

// Resets the replayer for the song and walks it for frames, or RenderUntilEnd for up to its end (at
// most RenderCapFrames), in blocks of blockFrames. Leaves the replayer where the walk stopped.
RenderResult WalkReplayer(Replayer& replayer, const Song* song, int64_t frames, int32_t blockFrames,
                          SongWalker& walker);
