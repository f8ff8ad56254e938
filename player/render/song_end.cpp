// The song-end rule over the rows each order position really has, however many (rows 256 and beyond
// included), and the pass counter built on it.
#include "player/render/song_end.h"

#include <algorithm>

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
}

void SongEndWatch::Forget() { std::fill(played_.begin(), played_.end(), false); }

int64_t SongEndWatch::KeyOf(int32_t order, int32_t row) const {
  if (order < 0 || order >= static_cast<int32_t>(orderStart_.size())) return -1;
  if (row < 0 || row >= orderRows_[order]) return -1;
  return orderStart_[order] + row;
}

bool SongEndWatch::TickRepeatsRow(const PlayState& state) {
  rowStart_ = state.tick == 0;
  if (!rowStart_) return false;
  // The row this tick starts: the pending targets take effect now.
  order_ = state.nextOrderPosition >= 0 ? state.nextOrderPosition : state.orderPosition;
  row_ = state.nextRow >= 0 ? state.nextRow : state.row;
  const int64_t key = KeyOf(order_, row_);
  if (key < 0) return false;
  const bool repeats = played_[static_cast<size_t>(key)];
  played_[static_cast<size_t>(key)] = true;
  return repeats;
}

void SongEndWatch::TickDone(const PlayState& state) {
  if (!rowStart_) return;
  // Only a pattern loop leaves nextOrderPosition unset and names a row other than the next one.
  const bool loopsBack = state.nextOrderPosition == -1 && state.nextRow >= 0 && state.nextRow <= state.row;
  if (!loopsBack) return;
  for (int32_t row = state.nextRow; row <= state.row; ++row) {
    const int64_t key = KeyOf(order_, row);
    if (key >= 0) played_[static_cast<size_t>(key)] = false;
  }
}

bool PassCounter::TickStartsPass(const PlayState& state) {
  if (!rows_.TickRepeatsRow(state)) return false;
  rows_.Forget();
  rows_.TickRepeatsRow(state);  // the row that starts the next pass counts as played
  return true;
}
