// The module player's public operations. One song plays at a time per process; rendering and
// playing are exclusive.
//
//   SetSongReader(MemoryStreamOpen, MemoryStreamClose, MemoryStreamRead, MemoryStreamSeek,
//                 MemoryStreamTell);
//   Song* song = LoadSong("", nullptr);
//   PlaySong(song);
//   ... GetSongOrder(song), GetSongRow(song), GetSongTime(song) once per frame ...
//   FreeSong(song);
#pragma once

#include <cstdint>

#include "pelvoxa/song.h"
#include "pelvoxa/song_reader.h"

// Loads an XM song through the installed reader; null on failure.
Song* LoadSong(const char* name, SampleDataHook sampleDataHook);
// Stops playback and frees the song; false for null.
bool FreeSong(Song* song);
// Resets the song, prefills the output ring and starts the device and the mixing thread.
bool PlaySong(Song* song);
// Ends the mixing thread, stops the device, frees the ring; false only for null.
bool StopSong(Song* song);
// Order position of the block being heard; 0 when nothing plays or for null.
int GetSongOrder(Song* song);
// Row of the block being heard; 0 when nothing plays or for null.
int GetSongRow(Song* song);
// Song time in milliseconds of the block being heard; 0 when nothing plays or for null.
int32_t GetSongTime(Song* song);
