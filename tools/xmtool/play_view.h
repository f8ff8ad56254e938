// What xmtool play shows: the status block and the pattern view, made as text lines that fit a
// terminal of a given width and height, from the stamp of the block being heard. No terminal I/O
// here, so that every line can be checked in a test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pelvoxa/pelvoxa.h"

// One cell as a tracker shows it: note, instrument, volume column, effect: "C-4 01 40 A0F"; dots
// where a field is empty, "===" for a key-off.
std::string CellText(const NoteCell& cell);
constexpr int CellWidth = 13;

// The first columns code points of text (the view's characters are all one cell wide).
std::string FitWidth(const std::string& text, int columns);

// Which channels are heard: a muted set and a solo set (channel k is bit k); with any soloed, only
// those are heard.
struct ChannelMix {
  uint64_t muted = 0;
  uint64_t soloed = 0;
  uint64_t SilencedMask(int channels) const;
};

struct ViewState {
  std::string title;  // the song's title, or its file name
  int channels = 0;
  int songLength = 0;
  int32_t rate = MixRate;
  int64_t endFrame = -1;  // where playback ends, for the progress bar; -1 unknown
  bool utf8 = false;
  bool paused = false;
  int firstChannel = 0;  // the pattern view's leftmost channel
  ChannelMix mix;
  std::string typed;  // the number being typed, for the next m, s, o or t
  std::string note;   // what the last key did
};

// The whole screen: status lines, the pattern view (as many rows around the heard one and as many
// channels as fit) and the line of keys, at most lines lines of at most columns columns.
std::vector<std::string> ScreenLines(const ViewState& view, const HeardBlock& heard, const Song& song, int columns,
                                     int lines);

// The one-line position report printed where there is no screen.
std::string PositionLine(const ViewState& view, int order, int row, int speed, int bpm, int64_t frame,
                         const Song& song);
