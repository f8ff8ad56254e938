// The song-end rule: a song ends the first time playback comes back to an order position and row it
// has already played, other than by a pattern loop (E6x) repeating its rows. One watch per walk,
// render or playback, fed every tick.
#pragma once

#include <cstdint>
#include <vector>

#include "pelvoxa/render.h"
#include "pelvoxa/song.h"

class SongEndWatch {
 public:
  // Sizes the watch to the song's order list and its patterns' real row counts, with no row played.
  void Begin(const Song& song);
  // Forgets the rows played so far, keeping the size: the next pass starts.
  void Forget();
  // Before the tick: true when the tick starts a row that has been played already.
  bool TickRepeatsRow(const PlayState& state);
  // After the tick: a pattern loop that jumps back frees its rows to be played again.
  void TickDone(const PlayState& state);

 private:
  // Index of an order position's row among all rows of the order list; -1 for a row outside its
  // pattern (a break into a shorter pattern plays one such row and moves on).
  int64_t KeyOf(int32_t order, int32_t row) const;

  std::vector<int64_t> orderStart_;  // per order position: index of its row 0
  std::vector<int32_t> orderRows_;   // per order position: rows of its pattern
  std::vector<bool> played_;
  bool rowStart_ = false;
  int32_t order_ = 0;
  int32_t row_ = 0;
};

// Counts a song's passes: each time playback comes back to a row of the current pass, that pass ends
// and the next one starts from that row, so the next pass ends at the next return (round the loop).
class PassCounter {
 public:
  void Begin(const Song& song) { rows_.Begin(song); }
  // Before each tick: true when the tick starts a new pass (it ends the pass before).
  bool TickStartsPass(const PlayState& state);
  void TickDone(const PlayState& state) { rows_.TickDone(state); }

 private:
  SongEndWatch rows_;
};
