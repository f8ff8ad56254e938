// Per-tick traces of the replayer: channel and voice state as text, one line per tick and channel,
// for golden comparisons that say what changed when they break.
#pragma once

#include <string>

struct Song;

// Resets a replayer for the song and runs `ticks` ticks, tracing every channel after each tick.
std::string TraceReplayer(const Song* song, int ticks);
// Reads a whole text file; empty when it cannot be read.
std::string ReadTextFile(const std::string& path);
// Writes a whole text file; false when it cannot.
bool WriteTextFile(const std::string& path, const std::string& text);
