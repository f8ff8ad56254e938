// The output side of playback: the OutputRing the device loops over, its float MixBuffer, the
// BlockStamps the position queries read, FillBlock and the MixingThread that keeps the ring filled
// about two seconds ahead of what is heard. Playback is process-wide: one song at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "pelvoxa/audio_device.h"
#include "player/replay/channel.h"
#include "pelvoxa/render.h"
#include "pelvoxa/settings.h"

struct Song;

// The song position after a block was mixed, for the queries to answer while it is heard.
// Written by the thread that fills blocks, read by any thread.
struct BlockStamp {
  std::atomic<uint8_t> order;  // orderPosition, low 8 bits
  std::atomic<uint8_t> row;    // row, low 8 bits
  std::atomic<int32_t> time;   // timeMs
  // What a player's display shows beside the position, carried the same way so that it follows
  // what is heard and never reads the replayer's state.
  std::atomic<int64_t> frame;  // framesMixed: exact frames of the song up to the block's end
  std::atomic<uint8_t> speed;  // ticks per row, low 8 bits
  std::atomic<uint8_t> bpm;
  std::atomic<bool> ended;     // the song came back to a row already played, in or before this block
  // Per channel: the gain of the louder side of its sounding voices, 0..255 (255 = full gain; a
  // centred note at full volume comes to about 64).
  std::atomic<uint8_t> levels[MaxChannels];
};

// A copy of the stamp of the block being heard.
struct HeardBlock {
  int order = 0;
  int row = 0;
  int32_t time = 0;
  int64_t frame = 0;
  int speed = 0;
  int bpm = 0;
  bool ended = false;
  uint8_t levels[MaxChannels] = {};
};

// Song time per frame, held in single precision: with it a run of 882 frames adds 19 ms, not 20,
// and the show's timeline is tuned to that.
constexpr float InverseMixRate = 1.0f / MixRate;

struct OutputState {
  // A process that ends with a song still playing stops its mixing thread first.
  ~OutputState();
  // Owned by the thread that calls PlaySong and StopSong; set up before the mixing thread starts and
  // released after it has ended.
  Song* currentSong = nullptr;
  std::unique_ptr<int16_t[]> ring;            // OutputRing: RingFrames x 2 values, left first
  std::unique_ptr<float[]> mixStorage;        // MixBuffer allocation, 256 bytes to spare
  float* mix = nullptr;                       // MixBuffer: RingFrames x 2, 16-byte aligned
  std::unique_ptr<BlockStamp[]> stamps;       // BlockCount stamps
  std::unique_ptr<AudioDevice> device;
  std::thread thread;                         // the MixingThread, joined by StopSong
  // Written by the thread that fills blocks (the caller of PlaySong during the prefill, the mixing
  // thread afterwards); read by the queries and the device.
  std::atomic<int32_t> fillIndex{0};     // next block to mix
  std::atomic<int32_t> playIndex{0};     // block whose stamp the queries read
  std::atomic<int64_t> filledFrames{0};  // frames of the stream in the ring, across its loops
  std::atomic<bool> mixBusy{false};      // a block is being mixed
  std::atomic<bool> threadFinished{true};
  // Written by StopSong, read by the mixing thread after each sleep.
  std::atomic<bool> stopRequest{false};
  // The end rule applied to playback since the start or the last seek; owned by the thread that
  // fills blocks, like the replayer.
  SongEndWatch rows;
  bool songEnded = false;
};

extern OutputState Output;

// Mixes the block at fillIndex for the current song: ticks as they fall due, voices between them,
// song time, stamp, 16-bit conversion; then moves fillIndex on.
void FillBlock();
// Polls the device and refills every block it has finished playing, until stopRequest.
void MixingThread();

// Stops playback when song is the one playing (or was half started); a song being freed calls it.
// Waits for the mixing thread to end without spinning.
void ReleasePlaybackOf(const Song* song);

// The block path without device or thread, for offline rendering: resets song and replayer and
// sets up ring, mix buffer and stamps. False when a song is playing.
bool BeginOfflineOutput(Song* song);
// The PCM of a block in the ring (BlockFrames x 2 values).
const int16_t* BlockPcm(int32_t block);
// Releases what BeginOfflineOutput set up.
void EndOfflineOutput();

// Starts playback as PlaySong does, but at the first row of orderPosition: the replayer runs from the
// song's start to there without mixing, so tempo, speed, global volume and song time are what they
// would be had the song played up to it; notes still held at that point are not heard. When the song
// never gets there by itself, it starts there from the initial state and time 0. False for a null
// song, an order position outside the order list, a missing reader or device. Latency: the walk to
// the position and a whole ring mixed before the device restarts (5 to 20 ms for the corpus songs
// on a two-core machine under load), then the device's own buffer (about 23 ms with SDL).
bool PlaySongFrom(Song* song, int32_t orderPosition);
// Pauses (true) or resumes (false) the device; the position queries hold while it is paused.
// False when nothing plays or the device cannot pause.
bool PauseSong(Song* song, bool paused);
// Copies the stamp of the block being heard; false (and heard untouched) when nothing plays. Like
// the three queries, the fields may come from two neighbouring blocks when the thread moves on.
bool GetHeardBlock(Song* song, HeardBlock& heard);

// Playback's clock, shared with the walks that do not mix (render.h): the tick due now through the
// song's tickHandler, and a run of frames added to the song time, timeMs truncated run by run
// (about 5 % slow against the audio, as the show expects) and framesMixed exact.
void RunSongTick(Song* song);
void AdvanceSongClock(Song* song, int32_t run);


// Called on the filling thread right after a block's stamp is written, before its PCM; for tests
// that look at what the queries answer at that moment. Null for none.
using BlockStampedHook = void (*)(int32_t block);
void SetBlockStampedHook(BlockStampedHook hook);
