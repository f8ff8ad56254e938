// The song-end rule over the rows each order position really has, however many (rows 256 and beyond
// included).
#include "player/render/song_end.h"

#include <algorithm>

#include "player/replay/replayer.h"

void SongEndWatch::Begin(const Song& song) {
  const int orders = std::clamp<int>(song.songLength, 0, 256);
  orderStart_.assign(static_cast<size_t>(orders), 0);
  orderRows_.assign(static_cast<size_t>(orders), 0);
  int64_t total = 0;
  for (int o = 0; o < orders; ++o) {
    const int pattern = song.orderTable[o];
    const int32_t rows = pattern < song.patternCount ? std::max(song.patterns[pattern].rowCount, 0) : 0;
    orderStart_[o] = total;
    orderRows_[o] = rows;
    total += rows;
  }
  played_.assign(static_cast<size_t>(total), false);
  rowStart_ = false;
  passesEnded_ = 0;
}

int64_t SongEndWatch::KeyOf(int32_t order, int32_t row) const {
  if (order < 0 || order >= static_cast<int32_t>(orderStart_.size())) return -1;
  if (row < 0 || row >= orderRows_[order]) return -1;
  return orderStart_[order] + row;
}

int64_t SongEndWatch::RowStarted(const Replayer& replayer, int32_t& order, int32_t& row) const {
  if (replayer.tick != 0) return -1;
  // The row this tick starts: the pending targets take effect now.
  order = replayer.nextOrderPosition >= 0 ? replayer.nextOrderPosition : replayer.orderPosition;
  row = replayer.nextRow >= 0 ? replayer.nextRow : replayer.row;
  return KeyOf(order, row);
}

bool SongEndWatch::EndsPass(const Replayer& replayer) const {
  int32_t order = 0, row = 0;
  const int64_t key = RowStarted(replayer, order, row);
  return key >= 0 && played_[static_cast<size_t>(key)];
}

void SongEndWatch::TickStarts(const Replayer& replayer) {
  int32_t row = 0;
  rowStart_ = replayer.tick == 0;
  const int64_t key = RowStarted(replayer, order_, row);
  if (key < 0) return;
  if (played_[static_cast<size_t>(key)]) {
    ++passesEnded_;
    std::fill(played_.begin(), played_.end(), false);
  }
  played_[static_cast<size_t>(key)] = true;
}

void SongEndWatch::TickDone(const Replayer& replayer) {
  if (!rowStart_) return;
  // Only a pattern loop leaves nextOrderPosition unset and names a row other than the next one.
  const bool loopsBack = replayer.nextOrderPosition == -1 && replayer.nextRow >= 0 && replayer.nextRow <= replayer.row;
  if (!loopsBack) return;
  for (int32_t row = replayer.nextRow; row <= replayer.row; ++row) {
    const int64_t key = KeyOf(order_, row);
    if (key >= 0) played_[static_cast<size_t>(key)] = false;
  }
}
