// The song-end rule: a song ends the first time playback comes back to an order position and row it
// has already played, other than by a pattern loop (E6x) repeating its rows. One watch per walk,
// render or playback, shown every tick; each return ends a pass, and the next pass starts at that row.
#pragma once

#include <cstdint>
#include <vector>

#include "pelvoxa/song.h"

struct Replayer;

class SongEndWatch {
 public:
  // Sizes the watch to the song's order list and its patterns' real row counts, with no row played.
  void Begin(const Song& song);
  // Whether the tick due now starts a row already played in this pass: the pass ends before it.
  bool EndsPass(const Replayer& replayer) const;
  // The tick due now is about to run: a row it starts counts as played. One that ends the pass
  // starts the next pass, in which it is the first row played.
  void TickStarts(const Replayer& replayer);
  // After the tick: a pattern loop that jumps back frees its rows to be played again.
  void TickDone(const Replayer& replayer);
  // Passes ended so far: 1 once the song has come back to a played row.
  int PassesEnded() const { return passesEnded_; }

 private:
  // Index of an order position's row among all rows of the order list; -1 for a row outside its
  // pattern (a break into a shorter pattern plays one such row and moves on).
  int64_t KeyOf(int32_t order, int32_t row) const;
  // The order position and row the tick due now starts, and its key; -1 when it starts none.
  int64_t RowStarted(const Replayer& replayer, int32_t& order, int32_t& row) const;

  std::vector<int64_t> orderStart_;  // per order position: index of its row 0
  std::vector<int32_t> orderRows_;   // per order position: rows of its pattern
  std::vector<bool> played_;
  bool rowStart_ = false;
  int32_t order_ = 0;
  int passesEnded_ = 0;
};
