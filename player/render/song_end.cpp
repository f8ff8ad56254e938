// The song-end rule over the rows each order position really has, however many (rows 256 and beyond
// included), with each row start keyed by the pattern loops running then.
#include "player/render/song_end.h"

#include <algorithm>

#include "player/replay/replayer.h"
#include "player/replay/rules.h"

size_t SongEndWatch::LoopedRowHash::operator()(const LoopedRow& key) const {
  uint64_t hash = static_cast<uint64_t>(key.row) * 0x9E3779B97F4A7C15ull;
  for (const uint8_t counter : key.counters) hash = (hash ^ counter) * 0x100000001B3ull;
  return static_cast<size_t>(hash ^ (hash >> 29));
}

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
  playedInLoops_.clear();
  passesEnded_ = 0;
}

void SongEndWatch::Forget() {
  std::fill(played_.begin(), played_.end(), false);
  playedInLoops_.clear();
}

int64_t SongEndWatch::KeyOf(int32_t order, int32_t row) const {
  if (order < 0 || order >= static_cast<int32_t>(orderStart_.size())) return -1;
  if (row < 0 || row >= orderRows_[order]) return -1;
  return orderStart_[order] + row;
}

int64_t SongEndWatch::RowStarted(const Replayer& replayer, LoopedRow& looped, bool& loopRunning) const {
  if (replayer.tick != 0) return -1;
  // The row this tick starts: the pending targets take effect now.
  const int32_t order = replayer.nextOrderPosition >= 0 ? replayer.nextOrderPosition : replayer.orderPosition;
  const int32_t row = replayer.nextRow >= 0 ? replayer.nextRow : replayer.row;
  const int64_t key = KeyOf(order, row);
  if (key < 0) return -1;
  looped.row = key;
  looped.counters.fill(0);
  loopRunning = false;
  const int channels = std::clamp<int>(replayer.song->channelCount, 0, MaxChannels);
  for (int c = 0; c < channels; ++c) {
    const int32_t counter = LoopCounterOf(replayer, c);
    looped.counters[static_cast<size_t>(c)] = static_cast<uint8_t>(counter);
    loopRunning = loopRunning || counter != 0;
  }
  return key;
}

bool SongEndWatch::Played(int64_t key, const LoopedRow& looped, bool loopRunning) const {
  if (!loopRunning) return played_[static_cast<size_t>(key)];
  return playedInLoops_.contains(looped);
}

bool SongEndWatch::EndsPass(const Replayer& replayer) const {
  LoopedRow looped;
  bool loopRunning = false;
  const int64_t key = RowStarted(replayer, looped, loopRunning);
  return key >= 0 && Played(key, looped, loopRunning);
}

void SongEndWatch::TickStarts(const Replayer& replayer) {
  LoopedRow looped;
  bool loopRunning = false;
  const int64_t key = RowStarted(replayer, looped, loopRunning);
  if (key < 0) return;
  if (Played(key, looped, loopRunning)) {
    ++passesEnded_;
    Forget();
  }
  if (loopRunning) {
    playedInLoops_.insert(looped);
  } else {
    played_[static_cast<size_t>(key)] = true;
  }
}
