// The player object: everything that playing or rendering a song changes (channels, voices, tempo,
// position, the output ring, the mixing thread, the sound device, the block stamps) belongs to one
// Player. Any number of players live in one process, each playing or rendering its own song (or the
// same one) on its own thread; the songs themselves are only read.
//
//   Player player;
//   player.SetAudioDeviceFactory(OpenSdlAudioOrClock);
//   if (player.Play(song)) {
//     ... player.Order(), player.Row(), player.TimeMs() from the block being heard ...
//   }
//   player.Stop();
//
// Or pulled by the host's own audio callback, on the host's thread (sync.h has the row clock,
// the events and the channel states both ways report):
//
//   player.BeginReading(song);
//   void AudioCallback(float* out, int frames) { player.Read(out, frames); }  // 2 values a frame
//   ... player.CopyRowClock(clock), player.PollEvents(events, n) from the picture's thread ...
//   player.EndReading();  // once the callback no longer runs
//
// A player's operations are called from one thread at a time (the one that owns it); the mixing
// thread it starts is its own business. Read is the exception: it runs on the thread that pulls
// the sound, and while it does, the owner may still call the queries, PollEvents, Pause, the
// run-time controls and the seeks, which reach the reading thread through atomics and never wait
// for it; BeginReading, EndReading, Play, Stop and Render must not overlap a Read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "pelvoxa/audio_device.h"
#include "pelvoxa/profile.h"
#include "pelvoxa/render.h"
#include "pelvoxa/settings.h"
#include "pelvoxa/song.h"
#include "pelvoxa/sync.h"

// How a player's mixer reads each voice's sample between its frames.
enum class Interpolation : uint8_t {
  Nearest,  // the frame under the play position
  Linear,   // a straight line between two frames: the intro's, and the default
  Cubic,    // a 4-point spline (Catmull-Rom)
  // A windowed sinc of 16 taps; for a voice playing above one sample frame per output frame, the
  // cutoff falls to the output's Nyquist frequency and the kernel widens (up to 64 taps), so what
  // would fold back into the audible band is filtered out.
  Sinc,
};

// How a player mixes; the defaults are those the intro plays its song with, and with them the
// output is bit for bit what it always was.
struct PlayerSettings {
  int32_t rate = MixRate;  // output frames per second, MinRate..MaxRate; tempo and pitch follow it
  Interpolation interpolation = Interpolation::Linear;
  // Percent, 0..MaxStereoSeparation: the difference between the sides is scaled by it. 0: both sides
  // alike; 100: the song's own panning; 200: the difference doubled (wider than the song).
  int32_t stereoSeparation = 100;
  double gainDb = 0.0;  // MinGainDb..MaxGainDb, applied to the mix before it is rounded and clipped
  // 2: stereo. 1: mono, the middle of the two sides ((left + right) / 2, whatever the separation).
  // A mono render's sink receives one value a frame; playback writes the value to both sides of the
  // device, which always plays stereo.
  int32_t channels = 2;
  // How far ahead of what is heard playback mixes: the ring holds twice this, in whole blocks of
  // about 20 ms. Shorter makes seeks and mutes heard sooner; longer rides out a busier machine.
  int32_t bufferMilliseconds = BufferMilliseconds;  // MinBufferMilliseconds..BufferMilliseconds
  // Whose rules songs play by (profile.h): unset, each song plays with its own defaultProfile
  // (Ft2 for the load calls of load.h, Native for the classic LoadSong); set, every song plays
  // with this one. Play, PlayAt, Render, Walk and SongLengthFrames all follow it.
  std::optional<PlaybackProfile> profile;
};

constexpr int32_t MinRate = 8000;
constexpr int32_t MaxRate = 192000;
constexpr int32_t MaxStereoSeparation = 200;
constexpr double MinGainDb = -60.0;
constexpr double MaxGainDb = 24.0;
constexpr int32_t MinBufferMilliseconds = 40;

// The stamp of the block being heard: the song's position and what a display shows beside it.
struct HeardBlock {
  int order = 0;
  int row = 0;
  int64_t time = 0;   // the song time in ms, as PlayState::timeMs
  int64_t frame = 0;  // exact frames of the song up to the block's end
  int speed = 0;
  int bpm = 0;
  bool ended = false;  // the song came back to a row already played, in or before this block
  // Per channel: the gain of the louder side of its sounding voices, 0..255 (255 = full gain; a
  // centred note at full volume comes to about 64).
  uint8_t levels[MaxChannels] = {};
};

class Player {
 public:
  Player();
  // Stops playback first: the mixing thread ends and the device stops before anything is freed.
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // Settings for the next Play or Render; false, and nothing changed, for a value out of range.
  bool SetSettings(const PlayerSettings& settings);
  const PlayerSettings& Settings() const;
  // The device Play opens; null for the silent clock device.
  void SetAudioDeviceFactory(AudioDeviceFactory factory);

  // Stops whatever this player plays and plays the song from the first row of an order position:
  // the replayer runs there without mixing, so tempo, speed, global volume and song time are what
  // they would be had the song played up to it (notes held at that point are not heard); a position
  // the song never reaches by itself starts afresh there. Mixes a whole ring before the device
  // starts. False for a null song, a position outside the order list or a device that cannot open.
  bool Play(const Song* song, int32_t orderPosition = 0);
  // The same, from an exact frame of the song (as HeardBlock::frame counts them): the replayer runs
  // there without mixing. False for a null song, a negative frame or one past RenderCapFrames, or a
  // device that cannot open.
  bool PlayAt(const Song* song, int64_t frame);
  // Ends the mixing thread, stops the device and frees the ring, or ends reading; true also when
  // nothing played.
  bool Stop();
  // Holds (true) or resumes (false) the device, or the reading: the position holds with it (a
  // paused Read writes silence). False when nothing plays or the device cannot pause.
  bool Pause(bool paused);
  // Whether the song plays now: played or read, and not paused (nor ended under ReadEnd::Stop).
  bool IsPlaying() const;
  // The song playing (or read), or null.
  const Song* PlayingSong() const;
  // Channels (bit k: pattern channel k) whose voices are not heard from the next block mixed on:
  // they play on silently, so unmuting brings them back where the song is. Any thread may set it.
  void SetMutedChannels(uint64_t mask);
  uint64_t MutedChannels() const;
  // Gain and stereo separation, within the ranges of PlayerSettings: kept in the settings for the
  // next Play or Render and, while the player plays, applied from the next block mixed on, without
  // a break in the sound. False, and nothing changed, for a value out of range.
  bool SetGainAndSeparation(double gainDb, int32_t stereoSeparation);

  // The block being heard (or, when read, the block the next frame read lies in). Order, Row and
  // TimeMs answer 0 when nothing plays; Heard copies the whole stamp and is false (leaving heard as
  // it was) when nothing plays. The fields may come from two neighbouring blocks when the mixing
  // thread moves on between them. (The row clock below is exact to the frame.)
  int Order() const;
  int Row() const;
  int64_t TimeMs() const;
  bool Heard(HeardBlock& heard) const;

  // ---- Pulled playback: the host's audio callback pulls the song, on the host's thread ----
  // Stops whatever this player plays and readies the song to be read from the first row of an
  // order position, as Play starts there, with the player's settings: no device, no ring, no
  // thread. The first block is mixed here, so that the row clock and the channels answer from the
  // first frame. False, and nothing read, for a null song or a position outside the order list.
  bool BeginReading(const Song* song, int32_t orderPosition = 0, ReadEnd end = ReadEnd::PlayOn);
  // Ends reading and frees what it used; nothing when not reading. Never while Read runs.
  void EndReading();
  // Whether BeginReading has readied a song that EndReading has not ended.
  bool IsReading() const;
  // Mixes the next frames of the song into pcm on the caller's thread: 2 values a frame, left
  // first, or 1 for mono (PlayerSettings::channels 1). Any count per call; the values are bit for
  // bit those Render gives for the same frames (the mixer runs in Render's blocks and keeps the
  // rest of a block for the next call). Returns the frames of the song written; the rest of the
  // buffer is silence: all of it while paused (the position holds), after the end under
  // ReadEnd::Stop, or when nothing is read. Never allocates, locks or waits. Seeks and tempo,
  // speed and pitch changes are taken at the next block boundary, heard within one block.
  int32_t Read(int16_t* pcm, int32_t frames);
  // The same as floats, as Render's FloatPcmSink receives them: 1.0 is 16-bit full scale, neither
  // rounded nor clipped.
  int32_t Read(float* pcm, int32_t frames);
  // Frames between the mixer and what is heard: 0 when read (what Read returns is what is heard),
  // the ring's lead over the device in device playback, 0 when nothing plays.
  int64_t LatencyFrames() const;

  // ---- Sync: the row clock, events and channel states (sync.h), pulled or played alike ----
  // The row clock at the frame heard: device playback follows the device's play position within
  // the block heard (so the fraction moves smoothly between rows, not in block steps), pulled
  // playback the frame after the last one read. False (clock as it was) when nothing plays.
  bool CopyRowClock(RowClock& clock) const;
  // Every channel's state in the block heard (or being read), as one consistent copy. False
  // (states as they were) when nothing plays.
  bool CopyChannelStates(ChannelStates& states) const;
  // Moves up to capacity events into events, oldest first, of those whose frame has been heard
  // (or read); returns how many. Never blocks the thread that mixes; one thread polls at a time.
  int32_t PollEvents(SongEvent* events, int32_t capacity);
  // Events the queue dropped, oldest first, because it held EventQueueCapacity and no poll took
  // them: counted since Play or BeginReading.
  int64_t DroppedEvents() const;
  // The kinds of event queued and called back (EventKindBit of each, AllSongEvents by default);
  // taken when playback or reading begins.
  void SetEventKinds(uint32_t kinds);
  // An optional callback for each event on the thread that mixes (SongEventCallback), called as
  // the event's frame is heard (device) or read (pulled); null for none. Taken when playback or
  // reading begins.
  void SetEventCallback(SongEventCallback callback, void* user);

  // ---- Run-time controls: from the next tick the thread that mixes runs (next block boundary) ----
  // The song's tempo, as its Fxx would set it (MinTempoBpm..MaxTempoBpm); the song's own later tempo
  // commands take over again. False when nothing plays or out of range.
  bool SetBpm(int32_t bpm);
  // Ticks per row (MinTicksPerRow..MaxTicksPerRow), as the song's Fxx would set it. False as SetBpm.
  bool SetSpeed(int32_t speed);
  // Ticks run this much faster (2.0: twice the song's tempo), MinTempoFactor..MaxTempoFactor;
  // 1.0 plays the song's own. Kept for later playback; Render ignores it. False out of range.
  bool SetTempoFactor(double factor);
  // Notes sound this much higher (2.0: an octave up), MinPitchFactor..MaxPitchFactor, without
  // changing the tempo; 1.0 plays them as written. Kept as SetTempoFactor is. False out of range.
  bool SetPitchFactor(double factor);
  // Seeks to the first time the song reaches a row of an order position: exactly the frame Render
  // reaches it at, the song's tempo and position as they are there, the notes that sound there
  // unheard (as PlayAt). False when nothing plays or the song never reaches it.
  bool SeekToOrder(int32_t orderPosition, int32_t row = 0);
  // Seeks to an exact frame of the song (as RowClock::frame counts them; seconds x rate), up to
  // the render cap; the song goes on round its loop past its end. False when nothing plays or the
  // frame is out of range.
  bool SeekToFrame(int64_t frame);
  // Seeks to a row clock value (RowClock::rows): to the frame that far into that row, as a
  // sync-tracker editor asks. False when nothing plays, rows is negative or past the render cap.
  // In device playback a seek restarts the device at the target (paused if it was); in pulled
  // playback the reading thread takes it at its next block boundary.
  bool SeekToRow(double rows);

  // Renders the song from its start on this player's replayer and mixer, without device or thread,
  // as fast as it mixes, with the player's settings: frames of output, or RenderUntilEnd for up to
  // where the song ends. The sink receives 2 values a frame, or 1 for mono (channels 1). A sink
  // that returns false or throws stops the render (a throw goes on to the caller) and leaves the
  // player as it was. Busy while the player plays.
  RenderResult Render(const Song* song, int64_t frames, const PcmSink& sink);
  // The same render as floats (FloatPcmSink, render.h): the very blocks of the 16-bit render, with
  // gain, stereo separation and channels applied, neither rounded nor clipped.
  RenderResult Render(const Song* song, int64_t frames, const FloatPcmSink& sink);
  // Renders from an exact frame of the song (as HeardBlock::frame counts them), reached as PlayAt
  // reaches it: the replayer walks there without mixing, so what PlayAt(song, startFrame) would
  // play comes out, notes sounding at that frame unheard. frames counts from the start frame;
  // RenderUntilEnd stops where the song ends as it plays from its start (found by a walk first; at
  // the render cap for a song that does not end), at once for a start at or past that end. BadStart
  // for a frame below 0 or past the render cap.
  RenderResult RenderAt(const Song* song, int64_t startFrame, int64_t frames, const PcmSink& sink);
  RenderResult RenderAt(const Song* song, int64_t startFrame, int64_t frames, const FloatPcmSink& sink);
  // Walks the song from its start without mixing (render.h); Busy while the player plays.
  RenderResult Walk(const Song* song, int64_t frames, SongWalker& walker);
  // Frames from the start to the end of the song's passes-th pass at this player's settings (its
  // profile and its rate), as SongLengthFrames (render.h) counts them; -1 when the passes do not all
  // end within the one render cap, for a null song or passes below 1, or while the player plays.
  int64_t SongLengthFrames(const Song* song, int passes = 1);
  // Frames from the song's start to the first row of an order position as the song reaches it,
  // at this player's settings: what Play(song, orderPosition) starts from. -1 when the song ends
  // without reaching it (a jump passes it by), for a null song, a position outside the order list,
  // or while the player plays.
  int64_t OrderStartFrame(const Song* song, int32_t orderPosition);
  // The profile this player plays the song with: its settings' profile, else the song's default, as
  // ProfileForSong (song.h) settles it for the song's format.
  PlaybackProfile ProfileFor(const Song& song) const;

  // Moves the offline device this player plays on (MakeOfflineDevice) by frames, copying what it
  // played into played (2 values a frame) unless null, and returns once the mixing thread has
  // refilled the ring behind the new position. False when the player plays on no offline device or
  // the thread does not keep up within ten seconds.
  bool AdvanceOfflineDevice(int64_t frames, int16_t* played = nullptr);
  // Frames the offline device has played; 0 when the player plays on none.
  int64_t OfflineDevicePosition() const;

  // Called on the filling thread right after a block's stamp is written, before its PCM is
  // converted, with the block's index in the ring; for tests that look at what the queries answer.
  // May be set or cleared while the player plays; null for none.
  using BlockStampedHook = void (*)(int32_t block);
  void SetBlockStampedHook(BlockStampedHook hook);

  // The player's insides, for the library's own stages and tests.
  struct State;
  State& state() { return *state_; }
  const State& state() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};
