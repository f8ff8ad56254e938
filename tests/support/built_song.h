// Songs assembled as records in memory, without the loader: patterns of cells and an order list,
// no instruments. Enough to drive the sequencer, the block path and the song-end rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pelvoxa/song.h"

class BuiltSong {
 public:
  BuiltSong(int channels, int speed, int bpm);
  BuiltSong(const BuiltSong&) = delete;
  BuiltSong& operator=(const BuiltSong&) = delete;

  // Adds an empty pattern; returns its index.
  int AddPattern(int rows);
  NoteCell& Cell(int pattern, int row, int channel);
  void SetOrders(const std::vector<uint8_t>& orders, int restart);
  // The record; valid while this object lives. Only reads, so that it can be called while the song
  // plays.
  Song* get();

 private:
  Song song_{};
  std::vector<std::vector<NoteCell>> cells_;
  std::vector<Pattern> patterns_;
};

// Gives the song one empty pattern of rows for each of orders order positions, restart at 0.
void FillPlainSong(BuiltSong& song, int orders, int rows);

// Installs five callbacks that open nothing as the default player's reader: PlaySong wants one.
void InstallInertSongReader();
