// A song as the subcommands use it: loaded with its bytes (for the names, which the loaded song does
// not keep) and its repair warnings, and the frames of it that a span of options asks for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pelvoxa/pelvoxa.h"
#include "tools/xmtool/options.h"

struct ToolSong {
  std::string path;  // as given: "-" for standard input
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

// Loads the song at path, or from standard input for "-" (read whole, once); a failure says
// "cannot load PATH: why".
SongFailure LoadToolSong(const std::string& path, ToolSong& loaded);
// The name messages give a song path: "standard input" for "-".
std::string SongName(const std::string& path);

// The frames a subcommand plays, renders or walks, counted from the song's start at the player's
// rate: from the first row of the order position asked (or the frame --start names), up to the end
// of the passes asked or for the seconds asked.
struct SpanFrames {
  int64_t start = 0;
  int64_t end = 0;        // the frame after the last
  bool capped = false;    // the song did not end within the render cap; end is where it stops
  bool toEnd = false;     // end is the song's end (of its last pass), not a length asked for
  bool seeked = false;    // start is a frame reached as a seek reaches it (--start), not a row start
};

// A failure for an order position outside the order list or one the song never reaches, or a
// --start past the song's end (when it plays to its end) or past the render cap.
SongFailure FramesOfSpan(Player& player, const ToolSong& song, const SongSpan& span, SpanFrames& frames);
// A usage failure for an order position outside the song's order list.
SongFailure CheckOrderPosition(const ToolSong& song, int32_t order);
// The frames a render or walk stops at, at the rate, when the song never ends by itself.
int64_t CapFramesAt(int32_t rate);
// Why a span to the song's end stopped at the cap: "it does not come back to a row it played within
// 30 minutes", or, for several passes, "its N passes do not all end within 30 minutes".
std::string CapNote(const SongSpan& span);
// The frame --start names at the rate: the one a seek to that time reaches.
int64_t StartFrameAt(double seconds, int32_t rate);

// m:ss.t of a frame count at a rate, h:mm:ss.t from an hour on; "--:--.-" for a negative one.
std::string ClockText(int64_t frames, int32_t rate);
// Seconds with three decimals.
std::string SecondsText(int64_t frames, int32_t rate);
