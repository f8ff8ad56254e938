// The output side of one player: the OutputRing its device loops over, the float MixBuffer, the
// BlockStamps the position queries read, the block filler and the MixingThread that keeps the ring
// filled about two seconds ahead of what is heard. Player::State ties it to the player's replayer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "pelvoxa/audio_device.h"
#include "pelvoxa/player.h"
#include "pelvoxa/settings.h"
#include "player/mix/fir_tables.h"
#include "player/mix/mixer.h"
#include "player/render/tick_loop.h"
#include "player/replay/replayer.h"

// The frame counts that follow from the output rate: 884-frame blocks, a ring of 100 of them and
// 128-frame ramps at 44100 Hz.
struct OutputFormat {
  int32_t rate = MixRate;
  int32_t blockFrames = BlockFrames;  // about 20 ms, a multiple of 4
  int32_t ringFrames = RingFrames;    // twice BufferMilliseconds, in whole blocks
  int32_t blockCount = BlockCount;
  int32_t rampLength = RampLength;
};
OutputFormat OutputFormatFor(int32_t rate, int32_t bufferMilliseconds = BufferMilliseconds);

// How blocks are mixed and converted, fixed from the settings when playback or a render begins:
// the interpolation, the kernel set chosen then (FastestMixKernelSet) and the player's filter tables.
struct MixSetup {
  MixOptions options;
  OutputShape ringShape;  // into the device's stereo ring: mono on both sides
  OutputShape sinkShape;  // for a render's sink: mono as one value a frame
  int32_t channels = 2;   // as the settings asked
};
// Also builds in firTables what the interpolation reads, so that mixing never waits for it; the
// setup points to them. Called before the thread that fills blocks starts, never while it runs.
MixSetup MixSetupFor(const PlayerSettings& settings, FirTables& firTables);

// The song position after a block was mixed, for the queries to answer while it is heard. Written
// by the thread that fills blocks, read by any thread.
struct BlockStamp {
  std::atomic<int32_t> order;  // orderPosition
  std::atomic<int32_t> row;
  std::atomic<int64_t> time;   // timeMs
  std::atomic<int64_t> frame;  // framesMixed: exact frames of the song up to the block's end
  std::atomic<int32_t> speed;
  std::atomic<int32_t> bpm;
  std::atomic<bool> ended;     // the song came back to a row already played, in or before this block
  std::atomic<uint8_t> levels[MaxChannels];  // as HeardBlock::levels
};

struct Output {
  OutputFormat format;
  MixSetup mixing;
  // The filter tables of cubic and sinc, built by MixSetupFor on the thread that calls Play or
  // Render the first time the settings ask for them and kept for later plays; read by the thread
  // that fills blocks. Empty for a player that never uses them.
  FirTables firTables;
  // Owned by the thread that calls Play and Stop; set up before the mixing thread starts and
  // released after it has ended.
  std::unique_ptr<int16_t[]> ring;      // OutputRing: ringFrames x 2 values, left first
  std::unique_ptr<float[]> mixStorage;  // MixBuffer allocation, 256 bytes to spare
  float* mix = nullptr;                 // MixBuffer: ringFrames x 2, 16-byte aligned
  std::unique_ptr<BlockStamp[]> stamps;  // blockCount stamps
  std::unique_ptr<AudioDevice> device;
  std::thread thread;  // the MixingThread, joined by Stop
  // Written by the thread that fills blocks (the caller of Play during the prefill, the mixing
  // thread afterwards); read by the queries and the device.
  std::atomic<int32_t> fillIndex{0};     // next block to mix
  std::atomic<int32_t> playIndex{0};     // block whose stamp the queries read
  std::atomic<int64_t> filledFrames{0};  // frames of the stream in the ring, across its loops
  std::atomic<bool> mixBusy{false};      // a block is being mixed
  // Written by Stop, read by the mixing thread after each sleep.
  std::atomic<bool> stopRequest{false};
  // The ring shape's factors as float bits, direct in the high half and cross in the low: set with
  // mixing.ringShape when playback begins and by Player::SetGainAndSeparation on the owner's thread,
  // read once a block by the thread that fills blocks. One word, so that a block never mixes one
  // factor of the old shape with one of the new.
  std::atomic<uint64_t> ringShapeFactors{0};
};

// The song-end rule as the block filler applies it, from the start or the last seek; owned by the
// thread that fills blocks, like the replayer.
struct EndWatch {
  SongEndWatch rows;
  bool ended = false;
  int64_t endFrame = -1;  // framesMixed at the tick that came back to a played row; -1 = not yet
};

struct Player::State {
  PlayerSettings settings;
  AudioDeviceFactory deviceFactory = nullptr;
  std::atomic<BlockStampedHook> blockStampedHook{nullptr};  // set by the owner, called by the filling thread
  std::atomic<uint32_t> mutedChannels{0};  // set by any thread, read by the filling thread once a block
  const Song* playing = nullptr;  // the song the device plays; null when stopped
  Replayer replayer;
  EndWatch end;
  Output output;
};

// Gives the player's replayer the flags of the profile it plays the song with (its settings'
// profile, else the song's default); done before the replayer is reset for the song.
void UseProfileFor(Player::State& state, const Song& song);
// Mixes frames of the replayer's song into mix (cleared here, 2 floats a frame) on the tick loop
// (RunTicks): ticks as they fall due, with the end rule, voices between them, song time. levels,
// when not null, receive each channel's loudest gain. Then, unless pcm is null, converts the block
// into pcm as a render's sink takes it (one value a frame for mono).
void MixBlock(Player::State& state, float* mix, int16_t* pcm, int32_t frames, uint8_t* levels);
// Raises levels[c] to the gain of channel c's loudest sounding voice (its own or its twin) now,
// 0..255, for every channel of the replayer's song.
void TakeLevels(const Replayer& replayer, uint8_t* levels);

// The ring shape's factors as Output::ringShapeFactors holds them.
uint64_t ShapeFactorsOf(const OutputShape& shape);
// Stops what plays and puts the replayer, the mix setup and the end rule where a render is to begin:
// the song's start (frame 0), or an exact frame reached as PlayAt reaches it.
void BeginRenderAt(Player::State& state, const Song* song, int64_t frame);

// Playback: positions the replayer with Begin (from the song's start, or walked to an order
// position), then Start allocates the ring, prefills it, starts the device and the mixing thread.
bool StartPlayback(Player::State& state, const Song* song, int32_t orderPosition);
// The same from an exact frame of the song.
bool StartPlaybackAt(Player::State& state, const Song* song, int64_t frame);
// Ends the mixing thread, stops the device, frees the ring; nothing it used is freed before.
void StopPlayback(Player::State& state);
// Mixes the block at fillIndex into the ring and stamps it; then moves fillIndex on.
void FillBlock(Player::State& state);
// The block path without device or thread, for tests: the replayer at the song's start and a ring
// for FillBlock to fill. StopPlayback releases it.
void PrepareRingWithoutDevice(Player::State& state, const Song* song);
