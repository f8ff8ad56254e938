// The classic operations, over one default player that the process keeps: a song reader installed
// once, LoadSong through it, PlaySong, the position queries of the block being heard, StopSong and
// FreeSong. The intro runs on these; programs that want several players use Player (player.h).
//
//   SetSongReader(MemoryStreamOpen, MemoryStreamClose, MemoryStreamRead, MemoryStreamSeek,
//                 MemoryStreamTell);
//   Song* song = LoadSong("", nullptr);
//   PlaySong(song);
//   ... GetSongOrder(song), GetSongRow(song), GetSongTime(song) once per frame ...
//   FreeSong(song);
#pragma once

#include <cstdint>

#include "pelvoxa/audio_device.h"
#include "pelvoxa/load.h"
#include "pelvoxa/player.h"
#include "pelvoxa/song.h"
#include "pelvoxa/song_reader.h"

// Installs all five callbacks as the reader LoadSong opens songs through, or clears all five if
// any is null. Called before the first LoadSong; later calls replace the set. The reader, LoadSong
// and LastLoadError belong to one thread, the host's; the loads of load.h have no such limit.
void SetSongReader(SongOpenCallback open, SongCloseCallback close, SongReadCallback read,
                   SongSeekCallback seek, SongTellCallback tell);
// Whether all five callbacks are installed.
bool IsSongReaderInstalled();

// Loads an XM song through the installed reader; null on failure (LastLoadError says why).
Song* LoadSong(const char* name, SampleDataHook sampleDataHook);
// Why the last LoadSong failed; "" after one that succeeded.
const char* LastLoadError();
// FreeSong (load.h) stops the default player first when it plays the song.

// Plays the song on the default player from its start: false for null, without an installed
// reader, or when the device cannot open.
bool PlaySong(Song* song);
// Stops the default player; false only for null.
bool StopSong(Song* song);
// Order position, row and song time in ms of the block being heard; 0 when nothing plays or for
// null. The song argument is only tested for null.
int GetSongOrder(Song* song);
int GetSongRow(Song* song);
int32_t GetSongTime(Song* song);

// The default player's extras, as Player offers them (player.h).
bool PlaySongFrom(Song* song, int32_t orderPosition);
bool PauseSong(Song* song, bool paused);
bool GetHeardBlock(Song* song, HeardBlock& heard);
// The device PlaySong opens; null restores the default, the silent clock.
void SetAudioDeviceFactory(AudioDeviceFactory factory);
bool AdvanceOfflineDevice(int64_t frames, int16_t* played = nullptr);
int64_t OfflineDevicePosition();

// The default player itself.
Player& DefaultPlayer();
