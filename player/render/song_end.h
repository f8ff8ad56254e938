// The song-end rule: a song ends the first time playback comes back to an order position and row it
// has already played in the same state of its pattern loops. One watch per walk, render or
// playback, shown every tick; each return ends a pass, and the next pass starts at that row.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_set>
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
  // Passes ended so far: 1 once the song has come back to a played row.
  int PassesEnded() const { return passesEnded_; }

 private:
  // A row start with a pattern loop running: the row and every channel's loop counter. A loop
  // plays its rows again with other counts, and a break or jump inside it (PatLoop-Break,
  // PatLoop-Weird) comes back to rows played with other counts too; neither is a return. Counters
  // count E6y repetitions, at most 15.
  struct LoopedRow {
    int64_t row;
    std::array<uint8_t, MaxChannels> counters;
    bool operator==(const LoopedRow&) const = default;
  };
  struct LoopedRowHash {
    size_t operator()(const LoopedRow& key) const;
  };

  // Index of an order position's row among all rows of the order list; -1 for a row outside its
  // pattern (a break into a shorter pattern plays one such row and moves on).
  int64_t KeyOf(int32_t order, int32_t row) const;
  // The row the tick due now starts, or -1 when it starts none (or one outside its pattern); the
  // loop counters go to looped, and loopRunning says whether any is set.
  int64_t RowStarted(const Replayer& replayer, LoopedRow& looped, bool& loopRunning) const;
  bool Played(int64_t key, const LoopedRow& looped, bool loopRunning) const;
  void Forget();

  std::vector<int64_t> orderStart_;  // per order position: index of its row 0
  std::vector<int32_t> orderRows_;   // per order position: rows of its pattern
  std::vector<bool> played_;         // rows played with no pattern loop running
  std::unordered_set<LoopedRow, LoopedRowHash> playedInLoops_;
  int passesEnded_ = 0;
};
