// The output side of one player: the OutputRing its device loops over, the float MixBuffer, the
// BlockStamps the position queries read, the block filler and the MixingThread that keeps the ring
// filled about two seconds ahead of what is heard; or, in pulled playback, the one block the host's
// Read takes its frames from. Beside both, the host's side (SyncState): the sync stamps, the event
// queue and the run-time controls. Player::State ties it all to the player's replayer.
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
#include "player/sync/event_queue.h"
#include "player/sync/recorder.h"
#include "player/sync/sample_peaks.h"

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
// Also builds in firTables what the interpolation reads, so that mixing never waits for it, and, for
// kernels with filter lanes, makes room in filterScratch for blocks of blockFrames; the setup points
// to both. Called before the
// thread that fills blocks starts, never while it runs.
MixSetup MixSetupFor(const PlayerSettings& settings, FirTables& firTables, FilterScratch& filterScratch,
                     int32_t blockFrames);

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
  // The mixer's filter lanes, sized for the blocks by MixSetupFor (empty for kernels without them)
  // and used by the thread that fills blocks.
  FilterScratch filterScratch;
  // Owned by the thread that calls Play and Stop; set up before the mixing thread starts and
  // released after it has ended.
  std::unique_ptr<int16_t[]> ring;      // OutputRing: ringFrames x 2 values, left first
  std::unique_ptr<float[]> mixStorage;  // MixBuffer allocation, 256 bytes to spare
  float* mix = nullptr;                 // MixBuffer: ringFrames x 2, 16-byte aligned
  std::unique_ptr<BlockStamp[]> stamps;  // blockCount stamps
  std::unique_ptr<SyncStamp[]> syncStamps;  // blockCount stamps for the row clock and the channels
  std::unique_ptr<AudioDevice> device;
  std::thread thread;  // the MixingThread, joined by Stop
  // Written by the thread that fills blocks (the caller of Play during the prefill, the mixing
  // thread afterwards); read by the queries and the device.
  std::atomic<int32_t> fillIndex{0};     // next block to mix
  std::atomic<int32_t> playIndex{0};     // block whose stamp the queries read
  std::atomic<int64_t> filledFrames{0};  // frames of the stream in the ring, across its loops
  std::atomic<bool> mixBusy{false};      // a block is being mixed
  std::atomic<int64_t> playedFrames{0};  // the device's position as the mixing thread last read it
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

// The run-time controls: set by the owner's thread, taken by the thread that fills blocks before
// its next block.
struct Controls {
  std::atomic<int32_t> bpm{0};    // pending SetBpm; 0 none
  std::atomic<int32_t> speed{0};  // pending SetSpeed; 0 none
  std::atomic<double> tempoFactor{1.0};
  std::atomic<double> pitchFactor{1.0};
  std::atomic<int64_t> seekFrame{-1};  // pulled playback's pending seek; -1 none
};

// Pulled playback: the block Read takes its frames from, mixed on the reading thread (the host's),
// which owns everything here but the atomics, between BeginReading and EndReading.
struct Reading {
  ReadEnd end = ReadEnd::PlayOn;
  std::unique_ptr<float[]> mix;      // the block, as mixed (2 floats a frame)
  std::unique_ptr<int16_t[]> pcm;    // the block for 16-bit reads, converted when first asked
  std::unique_ptr<float[]> shaped;   // the block for float reads, shaped when first asked
  bool pcmReady = false;
  bool shapedReady = false;
  OutputShape shape;                 // the block's shape: gain and separation as the block began
  int32_t offset = 0;                // frames of the block read
  int32_t songFrames = 0;            // frames of the block before the song's end (ReadEnd::Stop)
  uint8_t gains[MaxChannels] = {};   // the block's channel gains, for the block stamp
  BlockEvents blockEvents;           // the block's events, handed on as their frames are read
  int32_t stampIndex = 0;            // the sync stamp of the block (of two, taken in turn)
  // Written by the reading thread, read by the queries of any thread.
  std::atomic<int64_t> readFrames{0};  // frames of output read since BeginReading
  std::atomic<int32_t> heardStamp{0};  // the sync stamp of the block the next frame read lies in
  std::atomic<bool> ended{false};      // ReadEnd::Stop and the song's end reached
  std::atomic<int64_t> dropped{0};     // events lost to BlockEvents::Capacity
};

// The host's side of a player: what it hears beside the sound and the controls it sets.
struct SyncState {
  SyncRecorder recorder;  // the filling thread's
  SamplePeaks peaks;      // built by the owner as playback begins, read by the filling thread
  EventQueue events;      // pushed by the filling thread
  EventQueue::Cursor pollCursor;    // PollEvents' thread
  std::atomic<int64_t> dropped{0};  // written by PollEvents' thread
  // The callback's cursor and losses: the filling thread's.
  EventQueue::Cursor callbackCursor;
  int64_t callbackDropped = 0;
  // Set by the owner; taken into active* as playback or reading begins.
  uint32_t kinds = AllSongEvents;
  SongEventCallback callback = nullptr;
  void* callbackUser = nullptr;
  uint32_t activeKinds = AllSongEvents;
  SongEventCallback activeCallback = nullptr;
  void* activeCallbackUser = nullptr;
  Controls controls;
  std::atomic<bool> paused{false};  // set by the owner, read by the reading thread and the queries
  // The owner's: the output frame heard when playback last stopped, up to which PollEvents still
  // hands out what it holds.
  int64_t heardAtStop = 0;
};

struct Player::State {
  PlayerSettings settings;
  // The settings playback or reading began with: the seeks walk by them.
  PlayerSettings playingSettings;
  AudioDeviceFactory deviceFactory = nullptr;
  std::atomic<BlockStampedHook> blockStampedHook{nullptr};  // set by the owner, called by the filling thread
  std::atomic<uint64_t> mutedChannels{0};  // set by any thread, read by the filling thread once a block
  const Song* playing = nullptr;  // the song the device plays, or that Read reads; null when stopped
  bool pulled = false;            // playing is read by Read rather than by a device
  Replayer replayer;
  EndWatch end;
  Output output;
  Reading reading;
  SyncState sync;
};

// What MixBlock records beside the mix, each part optional.
struct BlockRecord {
  uint8_t* loudest = nullptr;  // each channel's loudest gain over the block, as HeardBlock::levels
  SyncStamp* stamp = nullptr;  // the host's stamp of the block: the sync recorder runs
  uint8_t* gains = nullptr;    // with the stamp: each channel's gain at the block's end
};

// A song held in use for as long as the holder lives (Song::users): a render, walk or measure.
class SongInUse {
 public:
  explicit SongInUse(const Song* song) : song_(song) { song_->users.fetch_add(1); }
  ~SongInUse() { song_->users.fetch_sub(1); }
  SongInUse(const SongInUse&) = delete;
  SongInUse& operator=(const SongInUse&) = delete;

 private:
  const Song* song_;
};

// Gives the player's replayer the flags of the profile it plays the song with (its settings'
// profile, else the song's default); done before the replayer is reset for the song.
void UseProfileFor(Player::State& state, const Song& song);
// Mixes frames of the replayer's song into mix (cleared here, 2 floats a frame) on the tick loop
// (RunTicks): ticks as they fall due, with the end rule, voices between them, song time, and what
// record asks for. Then, unless pcm is null, converts the block into pcm as a render's sink takes
// it (one value a frame for mono).
void MixBlock(Player::State& state, float* mix, int16_t* pcm, int32_t frames, const BlockRecord& record);
// Takes the host's pending controls (tempo, speed and pitch) into the replayer, from its next tick:
// called by the thread that fills blocks before each block.
void TakeControls(Player::State& state);
// Device playback: delivers to the event callback, on the mixing thread, the events heard once the
// device has played outputFrame frames (those before it).
void CallBackHeardEvents(Player::State& state, int64_t outputFrame);

// Where playback is to begin: the first row of an order position, or an exact frame.
struct StartPoint {
  int32_t orderPosition = 0;
  int64_t frame = -1;  // -1: the order position
};
// Puts the replayer where playback is to begin (PositionReplayer) and readies the host's side for
// it: the sync recorder from there, with output starting at outputStart. A new session (not a seek
// within one) also empties the event queue and builds the sample peaks.
void BeginSongAt(Player::State& state, const Song* song, const StartPoint& start, int64_t outputStart,
                 bool newSession);
// Raises levels[c] to the loudest gain of channel c's voices (its own, its twin and its background
// notes) now, 0..255, for every channel of the replayer's song.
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
// A seek in device playback: the device restarts at the frame, paused if it was; the session's
// events and sample peaks stay (only what was mixed ahead is dropped).
bool RestartPlaybackAt(Player::State& state, int64_t frame);
// Ends the mixing thread, stops the device, frees the ring; nothing it used is freed before. Ends
// reading too (ReleaseReading).
void StopPlayback(Player::State& state);
// Frees what pulled playback used; while no Read runs.
void ReleaseReading(Player::State& state);
// Mixes the block at fillIndex into the ring and stamps it; then moves fillIndex on.
void FillBlock(Player::State& state);
// The block path without device or thread, for tests: the replayer at the song's start and a ring
// for FillBlock to fill. StopPlayback releases it.
void PrepareRingWithoutDevice(Player::State& state, const Song* song);
