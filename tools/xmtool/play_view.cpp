// The status block and the pattern view (or a page of text) of xmtool play, fitted to the terminal:
// the lines that say where the song is come first, the key line stays at the bottom, and the
// pattern view takes the rest, centred on the row being heard, with as many whole channels as the
// width holds. A short terminal drops the title, the meters and the status line before the pattern.
#include "tools/xmtool/play_view.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "tools/xmtool/song.h"

namespace {

constexpr int ProgressWidth = 30;
constexpr int MinPatternRows = 3;
constexpr int DefaultSeparation = 100;
constexpr const char* NoteNames[] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
// Volume column commands from 0x60 on, one character each as the tracker writes them.
constexpr char VolumeCommands[] = "-+dusvplrm";
constexpr char HexDigits[] = "0123456789ABCDEF";

std::string Hex2(int value) { return {HexDigits[(value >> 4) & 15], HexDigits[value & 15]}; }

std::string NoteText(uint8_t note) {
  if (note == 0) return "...";
  if (note == KeyOffNote) return "===";
  if (note > NoteCount) return "???";
  const int index = note - 1;
  return NoteNames[index % 12] + std::to_string(index / 12);
}

std::string VolumeText(uint8_t volume) {
  if (volume < 0x10) return "..";
  if (volume <= 0x50) return Hex2(volume - 0x10);
  if (volume < 0x60) return "??";
  return {VolumeCommands[(volume >> 4) - 6], HexDigits[volume & 15]};
}

std::string EffectText(uint8_t effect, uint8_t param) {
  if (effect == 0 && param == 0) return "...";
  const char name = effect < 10 ? static_cast<char>('0' + effect) : effect < 36 ? static_cast<char>('A' + effect - 10) : '?';
  return name + Hex2(param);
}

// ProTracker's notation, "C-3 01 C20": its octaves count from its own C-1 (the cells' C-3), sample
// numbers and effects in hex, dashes and zeros where a field is empty.
std::string ModCellText(const NoteCell& cell) {
  std::string note = "---";
  if (cell.note > 24 && cell.note <= NoteCount) {
    const int index = cell.note - 1 - 24;
    note = NoteNames[index % 12] + std::to_string(index / 12);
  } else if (cell.note != 0) {
    note = "???";
  }
  const std::string effect = cell.effect < 16 ? std::string(1, HexDigits[cell.effect]) + Hex2(cell.param) : "???";
  return note + " " + Hex2(cell.instrument) + " " + effect;
}

// S3M's commands by the cell's effect number (the shared vocabulary every loader writes), 0 for
// the numbers no S3M command becomes.
constexpr char S3mLetters[41] = {
    'J', 'F', 'E', 'G', 'H', 'L', 'K', 'R', 'X', 'O',  // 0..9: arpeggio .. sample offset
    'D', 'B', 0,   'C', 0,   0,   'V', 0,   0,   0,    // A..J: volume slide, jump, break, global volume
    0,   0,   0,   0,   0,   0,   0,   'Q', 0,   'I',  // K..T: retrigger, tremor
    0,   0,   0,   0,   0,   0,                        // U..Z
    'A', 'T', 'S', 'U', 'J'};                          // speed, tempo, special, fine vibrato, J00

// Scream Tracker 3's notation, "C-4 01 64 A06": instruments and volumes in decimal, the command's
// letter and its parameter in hex; "^^^" cuts the note. X's panning is shown as the file wrote it.
std::string S3mCellText(const NoteCell& cell) {
  std::string note = cell.note == NoteCutNote ? "^^^" : NoteText(cell.note);
  char instrument[4] = "..";
  if (cell.instrument != 0) std::snprintf(instrument, sizeof instrument, "%02d", cell.instrument % 100);
  std::string volume = "..";
  if (cell.volumeColumn >= 0x10 && cell.volumeColumn <= 0x50) {
    volume = {static_cast<char>('0' + (cell.volumeColumn - 0x10) / 10), static_cast<char>('0' + (cell.volumeColumn - 0x10) % 10)};
  } else if (cell.volumeColumn >= 0xC0 && cell.volumeColumn <= 0xCF) {
    volume = {'p', HexDigits[cell.volumeColumn & 15]};
  }
  std::string effect = "...";
  if (cell.effect != 0 || cell.param != 0) {
    const char letter = cell.effect < sizeof S3mLetters ? S3mLetters[cell.effect] : 0;
    const int param = cell.effect == 8 ? cell.param / 2 : cell.param;  // X kept 0..0x80 doubled
    effect = letter != 0 ? letter + Hex2(param) : "???";
  }
  return note + " " + instrument + " " + volume + " " + effect;
}

// Channel k's level on a square-root scale: a centred note at full volume has about a quarter of
// full gain per side, and should fill half the meter, not a quarter.
std::string LevelMeters(const ViewState& view, const HeardBlock& heard) {
  static const char* const blocks[] = {" ", "\u2581", "\u2582", "\u2583", "\u2584", "\u2585", "\u2586", "\u2587", "\u2588"};
  static const char ascii[] = " .:-=+*#%@";
  const uint32_t silenced = view.mix.SilencedMask(view.channels);
  std::string line;
  for (int c = 0; c < view.channels; ++c) {
    if (silenced & (1u << c)) {
      line += view.utf8 ? "\u00b7" : "-";
      continue;
    }
    const double level = std::sqrt(heard.levels[c] / 255.0);
    line += view.utf8 ? blocks[static_cast<int>(std::ceil(level * 8))] : std::string(1, ascii[static_cast<int>(std::ceil(level * 9))]);
  }
  return line;
}

std::string ProgressBar(const ViewState& view, int64_t frame) {
  int filled = 0;
  if (view.endFrame > 0) filled = static_cast<int>(std::min(frame, view.endFrame) * ProgressWidth / view.endFrame);
  std::string bar = "[";
  for (int i = 0; i < ProgressWidth; ++i) bar += i < filled ? (view.utf8 ? "\u2588" : "#") : (view.utf8 ? "\u00b7" : "-");
  return bar + "]";
}

std::string ChannelList(uint32_t mask, int channels) {
  std::string list;
  for (int c = 0; c < channels; ++c)
    if (mask & (1u << c)) list += (list.empty() ? "" : " ") + std::to_string(c + 1);
  return list;
}

std::string StatusLine(const ViewState& view) {
  std::string line;
  if (view.gainDb != 0.0) {
    char gain[32];
    std::snprintf(gain, sizeof gain, "gain %+.0f dB  ", view.gainDb);
    line += gain;
  }
  if (view.stereoSeparation != DefaultSeparation) line += "separation " + std::to_string(view.stereoSeparation) + " %  ";
  if (view.mix.soloed != 0) line += "solo " + ChannelList(view.mix.soloed, view.channels) + "  ";
  if (view.mix.muted != 0) line += "muted " + ChannelList(view.mix.muted, view.channels) + "  ";
  if (!view.typed.empty()) line += "number " + view.typed + "_  ";
  return line + view.note;
}

std::string KeyLine(const ViewState& view) {
  const std::string arrows = view.utf8 ? "\u2190/\u2192" : "left/right";
  if (view.page != Page::Pattern) {
    const std::string updown = view.utf8 ? "\u2191/\u2193" : "up/down";
    return updown + " scroll  " + (view.page == Page::Info ? "i" : "l") + " back to the pattern  q quit";
  }
  return "space pause  " + arrows + " order  ,/. -+5s  n/p song  Nm mute  Ns solo  u all on  No order  Nt second  "
         "[/] scroll  -/+ gain  </> separation  i info  l list  q quit";
}

// A page of text in place of the pattern view: its title, then as many of its lines as fit from
// the scroll position on.
std::vector<std::string> PageView(const ViewState& view, int rows) {
  std::vector<std::string> lines = {view.pageTitle};
  const int count = static_cast<int>(view.pageLines.size());
  const int first = std::clamp(view.pageScroll, 0, std::max(0, count - (rows - 1)));
  for (int i = first; i < count && static_cast<int>(lines.size()) < rows; ++i) lines.push_back(view.pageLines[i]);
  while (static_cast<int>(lines.size()) < rows) lines.emplace_back();
  return lines;
}

int PatternOf(const Song& song, int order) {
  const int pattern = song.orderTable[order & 0xFF];
  return pattern < song.patternCount ? pattern : -1;
}

// The pattern view: a header with the channel numbers, then rows centred on the heard one.
std::vector<std::string> PatternView(const ViewState& view, const HeardBlock& heard, const Song& song, int columns,
                                     int rows) {
  std::vector<std::string> lines;
  const int patternIndex = PatternOf(song, heard.order);
  const Pattern* pattern = patternIndex >= 0 ? &song.patterns[patternIndex] : nullptr;
  // Row numbers take three digits, more for longer patterns, and a space.
  const int digits = pattern != nullptr && pattern->rowCount > 1000 ? static_cast<int>(std::to_string(pattern->rowCount - 1).size()) : 3;
  const int rowNumberWidth = digits + 1;
  const int cellWidth = CellWidthOf(song.format);
  const int fitting = std::max(1, (columns - rowNumberWidth) / (cellWidth + 1));
  const int first = std::clamp(view.firstChannel, 0, std::max(0, view.channels - 1));
  const int shown = std::min(fitting, view.channels - first);
  const uint32_t silenced = view.mix.SilencedMask(view.channels);
  std::string header(static_cast<size_t>(rowNumberWidth), ' ');
  for (int c = first; c < first + shown; ++c) {
    std::string label = "|" + std::to_string(c + 1);
    if (view.mix.soloed & (1u << c)) label += " solo";
    else if (silenced & (1u << c)) label += " muted";
    header += label + std::string(static_cast<size_t>(std::max(1, cellWidth + 1 - static_cast<int>(label.size()))), ' ');
  }
  if (first > 0 || first + shown < view.channels) {
    header += "(" + std::to_string(first + 1) + "-" + std::to_string(first + shown) + " of " +
              std::to_string(view.channels) + ")";
  }
  lines.push_back(FitWidth(header, columns));

  const int above = (rows - 2) / 2;
  for (int i = 0; i < rows - 1; ++i) {
    const int row = heard.row - above + i;
    if (pattern == nullptr || row < 0 || row >= pattern->rowCount) {
      lines.emplace_back();
      continue;
    }
    char number[16];
    std::snprintf(number, sizeof number, "%*d ", digits, row);
    std::string line = number;
    for (int c = first; c < first + shown; ++c) {
      const NoteCell& cell = pattern->cells[static_cast<size_t>(row) * song.channelCount + c];
      // Silenced channels are shown faint: their notes go on, unheard.
      const std::string text = CellText(cell, song.format);
      line += "|" + (silenced & (1u << c) ? "\x1b[2m" + text + "\x1b[22m" : text);
    }
    // The heard row in reverse video; the sequences take no columns.
    lines.push_back(row == heard.row ? "\x1b[7m" + line + "\x1b[0m" : line);
  }
  return lines;
}

}  // namespace

std::string CellText(const NoteCell& cell, SongFormat format) {
  if (format == SongFormat::Mod) return ModCellText(cell);
  if (format == SongFormat::S3m) return S3mCellText(cell);
  const std::string instrument = cell.instrument == 0 ? ".." : Hex2(cell.instrument);
  return NoteText(cell.note) + " " + instrument + " " + VolumeText(cell.volumeColumn) + " " +
         EffectText(cell.effect, cell.param);
}

std::string FitWidth(const std::string& text, int columns) {
  int count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // A code point starts at every byte that is not a UTF-8 continuation byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && count++ == columns) return text.substr(0, i);
  }
  return text;
}

uint32_t ChannelMix::SilencedMask(int channels) const {
  const uint32_t all = channels >= 32 ? 0xFFFFFFFFu : (1u << channels) - 1;
  return (soloed != 0 ? ~soloed : muted) & all;
}

namespace {

std::string PositionFields(const ViewState& view, int order, int row, int speed, int bpm, const Song& song) {
  char text[160];
  const int pattern = song.orderTable[order & 0xFF];
  const int rows = pattern < song.patternCount ? song.patterns[pattern].rowCount : 0;
  std::snprintf(text, sizeof text, "order %3d/%d  pattern %3d  row %3d/%d  speed %2d  BPM %3d", order, view.songLength,
                pattern, row, rows, speed, bpm);
  return text;
}

}  // namespace

std::string PositionLine(const ViewState& view, int order, int row, int speed, int bpm, int64_t frame,
                         const Song& song) {
  return PositionFields(view, order, row, speed, bpm, song) + "  " + ClockText(frame, view.rate) + " / " +
         ClockText(view.endFrame, view.rate);
}

std::vector<std::string> ScreenLines(const ViewState& view, const HeardBlock& heard, const Song& song, int columns,
                                     int lines) {
  // Lines are kept one column short of the width, so that no terminal wraps or scrolls on them.
  const int width = std::max(1, columns - 1);
  std::string title = "xmtool play: " + view.title;
  if (view.songs > 1) title += "  [" + std::to_string(view.song) + "/" + std::to_string(view.songs) + "]";
  const std::string position = PositionFields(view, heard.order, heard.row, heard.speed, heard.bpm, song);
  const std::string time = ClockText(heard.frame, view.rate) + " / " + ClockText(view.endFrame, view.rate) + "  " +
                           ProgressBar(view, heard.frame) + (view.paused ? "  paused" : "");
  const std::string meters = "channels |" + LevelMeters(view, heard) + "|";
  const auto lower = [&](int rows) {
    if (rows <= 0) return std::vector<std::string>{};
    return view.page == Page::Pattern ? PatternView(view, heard, song, width, rows) : PageView(view, rows);
  };
  std::vector<std::string> out;
  if (lines <= 0) return out;
  constexpr int FullTop = 5;  // title, position, time, meters, status
  if (lines >= FullTop + 1 + 1 + MinPatternRows) {
    out = {title, position, time, meters, StatusLine(view)};
    for (std::string& line : lower(lines - FullTop - 1)) out.push_back(std::move(line));
  } else {
    // Short: where the song is, then the pattern (its header and the heard row at least), the keys
    // when there is room; the title, the meters and the status line go first.
    out = {position};
    if (lines >= 2) out.push_back(time);
    const int room = lines - static_cast<int>(out.size());
    const int patternRows = room >= 3 ? room - 1 : room >= 2 ? 2 : 0;
    for (std::string& line : lower(patternRows)) out.push_back(std::move(line));
  }
  if (static_cast<int>(out.size()) < lines) out.push_back(KeyLine(view));
  for (std::string& line : out)
    if (line.find('\x1b') == std::string::npos) line = FitWidth(line, width);
  return out;
}

std::vector<std::string> InfoPageLines(const SongInfo& info, const Song& song) {
  std::vector<std::string> lines;
  if (!info.message.empty()) {
    lines.emplace_back("message:");
    size_t start = 0;
    while (start <= info.message.size()) {
      const size_t end = info.message.find('\n', start);
      lines.push_back("  " + info.message.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    lines.emplace_back();
  }
  lines.push_back("instruments: " + std::to_string(song.instrumentCount));
  for (int i = 0; i < song.instrumentCount; ++i) {
    const InstrumentInfo* named = i < static_cast<int>(info.instruments.size()) ? &info.instruments[i] : nullptr;
    char number[16];
    std::snprintf(number, sizeof number, "%3d ", i + 1);
    lines.push_back(std::string("  ") + number + (named != nullptr ? named->name : ""));
    const int samples = song.instruments[i].sampleCount;
    for (int j = 0; j < samples; ++j) {
      const bool hasName = named != nullptr && j < static_cast<int>(named->samples.size());
      std::snprintf(number, sizeof number, "%2d ", j + 1);
      lines.push_back(std::string("        ") + number + (hasName ? named->samples[j].name : ""));
    }
  }
  return lines;
}
