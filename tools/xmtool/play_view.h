// What xmtool play shows: the status block and the pattern view, made as text lines that fit a
// terminal of a given width and height, from the stamp of the block being heard. No terminal I/O
// here, so that every line can be checked in a test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pelvoxa/pelvoxa.h"

// One cell as its format's tracker shows it. XM: note, instrument, volume column, effect,
// "C-4 01 40 A0F", dots where a field is empty, "===" for a key-off. MOD: ProTracker's "C-3 01 C20".
// S3M: Scream Tracker 3's "C-4 01 64 A06", "^^^" for a note cut.
std::string CellText(const NoteCell& cell, SongFormat format = SongFormat::Xm);
constexpr int CellWidth = 13;     // XM's and S3M's cells
constexpr int ModCellWidth = 10;  // MOD's, which have no volume column
constexpr int CellWidthOf(SongFormat format) { return format == SongFormat::Mod ? ModCellWidth : CellWidth; }

// The first columns code points of text (the view's characters are all one cell wide).
std::string FitWidth(const std::string& text, int columns);

// Which channels are heard: a muted set and a solo set (channel k is bit k); with any soloed, only
// those are heard.
struct ChannelMix {
  uint32_t muted = 0;
  uint32_t soloed = 0;
  uint32_t SilencedMask(int channels) const;
};

// What the lower part of the screen shows: the pattern being heard, or a page of text.
enum class Page { Pattern, Info, Queue };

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
  int song = 1, songs = 1;  // the song's place in the list
  double gainDb = 0.0;
  int stereoSeparation = 100;
  Page page = Page::Pattern;
  std::string pageTitle;               // the page's first line
  std::vector<std::string> pageLines;  // its text
  int pageScroll = 0;                  // the first of its lines shown
};

// The lines of the info page: the song's message, then its instruments with their samples.
std::vector<std::string> InfoPageLines(const SongInfo& info, const Song& song);

// The whole screen: status lines, the pattern view (as many rows around the heard one and as many
// channels as fit) and the line of keys, at most lines lines of at most columns columns.
std::vector<std::string> ScreenLines(const ViewState& view, const HeardBlock& heard, const Song& song, int columns,
                                     int lines);

// The one-line position report printed where there is no screen.
std::string PositionLine(const ViewState& view, int order, int row, int speed, int bpm, int64_t frame,
                         const Song& song);
