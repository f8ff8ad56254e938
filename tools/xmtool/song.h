// A song as the subcommands use it: loaded with its bytes (for the names, which the loaded song does
// not keep) and its repair warnings, and the frames of it that a span of options asks for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pelvoxa/pelvoxa.h"
#include "tools/xmtool/options.h"

struct ToolSong {
  std::string path;
  std::vector<uint8_t> bytes;
  SongPtr song;
  SongInfo info;
  std::vector<std::string> warnings;
};

// Why a song could not be done, and the exit code that says so.
struct SongFailure {
  int exitCode = 0;
  std::string message;
  explicit operator bool() const { return exitCode != 0; }
};

// Loads the song at path; a failure says "cannot load PATH: why".
SongFailure LoadToolSong(const std::string& path, ToolSong& loaded);

// The frames a subcommand plays, renders or walks, counted from the song's start at the player's
// rate: from the first row of the order position asked, up to the end of the passes asked or for
// the seconds asked.
struct SpanFrames {
  int64_t start = 0;
  int64_t end = 0;      // the frame after the last
  bool capped = false;  // the song did not end within the render cap; end is where it stops
  bool toEnd = false;   // end is the song's end (of its last pass), not a length asked for
};

// A failure for an order position outside the order list or one the song never reaches.
SongFailure FramesOfSpan(Player& player, const ToolSong& song, const SongSpan& span, SpanFrames& frames);
// A usage failure for an order position outside the song's order list.
SongFailure CheckOrderPosition(const ToolSong& song, int32_t order);
// The frames a render or walk stops at, at the rate, when the song never ends by itself.
int64_t CapFramesAt(int32_t rate);

// m:ss.t of a frame count at a rate; "--:--.-" for a negative one.
std::string ClockText(int64_t frames, int32_t rate);
// Seconds with three decimals.
std::string SecondsText(int64_t frames, int32_t rate);
