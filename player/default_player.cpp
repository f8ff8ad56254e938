// The classic operations over the process's one default player: the installed song reader, the
// last load's reason, and playback of one song at a time, as the intro uses them. Everything here
// forwards to the Player and the load calls.
#include "pelvoxa/default_player.h"

#include <algorithm>
#include <limits>
#include <string>

#include "player/xm/xm_format.h"

namespace {

// The reader and the last load's reason belong to the host's thread, the one that installs the
// reader and calls LoadSong (the loads that take their source as an argument share nothing).
struct DefaultPlayerState {
  Player player;
  SongReader reader{};
  std::string lastError;
};

// The one process-wide object of the player library. Destroyed at exit after main returns: a song
// still playing then is stopped (thread ended, device stopped) before its ring is freed.
DefaultPlayerState Default;

}  // namespace

Player& DefaultPlayer() { return Default.player; }

void SetSongReader(SongOpenCallback open, SongCloseCallback close, SongReadCallback read, SongSeekCallback seek,
                   SongTellCallback tell) {
  if (open && close && read && seek && tell) {
    Default.reader = {open, close, read, seek, tell};
  } else {
    Default.reader = {};
  }
}

bool IsSongReaderInstalled() { return Default.reader.open != nullptr; }

Song* LoadSong(const char* name, SampleDataHook sampleDataHook) {
  SongLoadReport report;
  Song* song = LoadSongFromReader(Default.reader, name, &report, sampleDataHook);
  Default.lastError = report.error;
  // The intro's song plays by the player's own rules, as it always has.
  if (song != nullptr) song->defaultProfile = PlaybackProfile::Native;
  return song;
}

const char* LastLoadError() { return Default.lastError.c_str(); }

bool FreeSong(Song* song) {
  if (song == nullptr) return false;
  if (Default.player.PlayingSong() == song) Default.player.Stop();
  // Another player still plays, renders or walks it: freed now, that player would read freed memory.
  if (song->users.load() != 0) return false;
  ReleaseSongTree(song);
  return true;
}

bool PlaySong(Song* song) {
  if (song == nullptr) return false;
  Default.player.Stop();
  if (!IsSongReaderInstalled()) return false;
  return Default.player.Play(song, 0);
}

bool PlaySongFrom(Song* song, int32_t orderPosition) {
  if (song == nullptr) return false;
  Default.player.Stop();
  if (!IsSongReaderInstalled()) return false;
  return Default.player.Play(song, orderPosition);
}

bool StopSong(Song* song) {
  if (song == nullptr) return false;
  return Default.player.Stop();
}

bool PauseSong(Song* song, bool paused) { return song != nullptr && Default.player.Pause(paused); }

bool GetHeardBlock(Song* song, HeardBlock& heard) { return song != nullptr && Default.player.Heard(heard); }

int GetSongOrder(Song* song) { return song != nullptr ? Default.player.Order() : 0; }

int GetSongRow(Song* song) { return song != nullptr ? Default.player.Row() : 0; }

int32_t GetSongTime(Song* song) {
  if (song == nullptr) return 0;
  // Days of playback would take the time past 32 bits: it holds at the largest value instead.
  return static_cast<int32_t>(std::min<int64_t>(Default.player.TimeMs(), std::numeric_limits<int32_t>::max()));
}

void SetAudioDeviceFactory(AudioDeviceFactory factory) { Default.player.SetAudioDeviceFactory(factory); }

bool AdvanceOfflineDevice(int64_t frames, int16_t* played) { return Default.player.AdvanceOfflineDevice(frames, played); }

int64_t OfflineDevicePosition() { return Default.player.OfflineDevicePosition(); }
