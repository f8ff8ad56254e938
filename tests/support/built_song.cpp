// In-memory songs for the sequencer, output and render tests.
#include "tests/support/built_song.h"

#include "pelvoxa/default_player.h"

// song_ is value-initialised, so the fields not set here start at zero. There are no patterns
// until AddPattern is called.
BuiltSong::BuiltSong(int channels, int speed, int bpm) {
  song_.channelCount = static_cast<int16_t>(channels);
  song_.defaultSpeed = static_cast<int16_t>(speed);
  song_.defaultBpm = static_cast<int16_t>(bpm);
  song_.initialGlobalVolume = 64;
  song_.flags = SongFlagLinear;
  song_.instruments = nullptr;
}

int BuiltSong::AddPattern(int rows) {
  // Cells are stored row-major: row × channelCount + channel, the same index Cell uses. A pattern
  // of 64 rows on 4 channels holds 256 cells.
  cells_.emplace_back(static_cast<size_t>(rows) * song_.channelCount);
  patterns_.push_back(Pattern{rows, nullptr});
  // Growing the lists may move them: point the records at where they are now.
  for (size_t i = 0; i < patterns_.size(); ++i) patterns_[i].cells = cells_[i].data();
  song_.patterns = patterns_.data();
  song_.patternCount = static_cast<int32_t>(patterns_.size());
  // Every pattern added counts as used.
  song_.usedPatternCount = song_.patternCount;
  return static_cast<int>(patterns_.size()) - 1;
}

NoteCell& BuiltSong::Cell(int pattern, int row, int channel) {
  // at() throws std::out_of_range for a pattern index or a cell position past the end.
  return cells_.at(pattern).at(static_cast<size_t>(row) * song_.channelCount + channel);
}

void BuiltSong::SetOrders(const std::vector<uint8_t>& orders, int restart) {
  // At most 256 entries go into the fixed order table.
  for (size_t i = 0; i < orders.size() && i < 256; ++i) song_.orderTable[i] = orders[i];
  song_.songLength = static_cast<int16_t>(orders.size());
  song_.restartPosition = static_cast<int16_t>(restart);
}

Song* BuiltSong::get() { return &song_; }

void FillPlainSong(BuiltSong& song, int orders, int rows) {
  std::vector<uint8_t> list;
  // Each order position gets a new pattern, so on a song with no patterns yet, order i plays
  // pattern i.
  for (int i = 0; i < orders; ++i) list.push_back(static_cast<uint8_t>(song.AddPattern(rows)));
  song.SetOrders(list, 0);
}

namespace {
// Stubs: opening returns handle 0 and reads return 0 bytes; seek and tell return -1.
SongHandle OpenNothing(const char*) { return 0; }
int32_t CloseNothing(SongHandle) { return 0; }
int32_t ReadNothing(void*, int32_t, SongHandle) { return 0; }
int32_t SeekNothing(SongHandle, int32_t, int32_t) { return -1; }
int32_t TellNothing(SongHandle) { return -1; }
}  // namespace

void InstallInertSongReader() {
  SetSongReader(OpenNothing, CloseNothing, ReadNothing, SeekNothing, TellNothing);
}
