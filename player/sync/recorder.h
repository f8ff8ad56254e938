// What the block filler records for the host beside the sound, on the thread that fills blocks: the
// ticks of each block (the row clock reads the frame heard against them), the song's events as
// their ticks run, and every channel's state at the block's end, written into the block's stamp.
// The tick loop's hooks call it (output.cpp); the queries read the stamps (sync_queries.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "pelvoxa/render.h"
#include "pelvoxa/sync.h"
#include "player/sync/atomic_record.h"
#include "player/sync/event_queue.h"
#include "player/sync/sample_peaks.h"

struct Replayer;

// Ticks a block keeps for the row clock: the one in progress as it starts and those that start in
// it. A block of 20 ms holds about 3 at 255 BPM and 10 at four times that; past the limit the last
// mark is overwritten, which only coarsens the clock within that block.
constexpr int32_t MaxTickMarks = 16;

// One tick as the row clock reads it.
struct TickMark {
  int64_t outputFrame = 0;  // frames of output before the tick starts
  int64_t songFrame = 0;    // frames of the song before it starts (framesMixed)
  int64_t rowIndex = 0;     // its row's number among the rows started since the song's start
  int32_t length = 0;       // its frames; 0 before the first tick
  int32_t ticksInRow = 1;   // the row's ticks, a pattern delay's included
  int16_t order = 0;
  int16_t pattern = 0;
  int16_t row = 0;
  int16_t tick = 0;  // its number within the row
  int16_t speed = 0;
  int16_t bpm = 0;
};

// Follows a replayer's ticks as the tick loop runs them: the mark of the last tick run (its output
// frame left to the caller) and the rows started. The block recorder and the walks that position a
// replayer for playback share it, so that a seek hands the recorder the row count it reached.
class TickFollower {
 public:
  void Before(const PlayState& state) {
    tick_ = state.tick;
    start_ = state.framesMixed;
    if (state.tick == 0) ++rowsStarted_;
  }
  void After(const PlayState& state);
  const TickMark& Mark() const { return mark_; }
  int64_t RowsStarted() const { return rowsStarted_; }

 private:
  TickMark mark_;
  int32_t tick_ = 0;
  int64_t start_ = 0;
  int64_t rowsStarted_ = 0;
};

// What a stamp covers.
struct StampHead {
  int64_t outputStart = 0;  // frames of output before the block
  int64_t songStart = 0;    // frames of the song before it
  int64_t endFrame = -1;    // the song frame where the song first came back to a played row; -1 not yet
  int32_t frames = 0;
  int32_t markCount = 0;
  int32_t channels = 0;
};

// The host's record of one block: written once by the thread that fills blocks, under a version
// that readers check (atomic_record.h), and read by the queries of any thread.
struct SyncStamp {
  std::atomic<uint64_t> version{0};
  AtomicRecord<StampHead> head;
  AtomicRecord<TickMark> marks[MaxTickMarks];
  AtomicRecord<ChannelState> channels[MaxChannels];
};

// The events of one block in pulled playback, kept by the reading thread until the frames they fall
// on are read: so the queue never holds an event that a seek made unheard.
struct BlockEvents {
  static constexpr int32_t Capacity = 1024;  // far beyond 32 channels' notes and key-offs in 16 ticks
  std::unique_ptr<SongEvent[]> events;
  int32_t count = 0;
  int32_t delivered = 0;   // the first count not yet handed on
  int64_t overflowed = 0;  // events beyond Capacity in a block, dropped
};

class SyncRecorder {
 public:
  // Readies the recorder for a song played from where a walk left the replayer (the follower of
  // that walk: rows started, tick in progress), the next block starting at outputStart. Events of
  // kinds go to blockEvents when not null, else straight to queue; levels come from peaks. Owned by
  // the thread that fills blocks from here on.
  void Begin(const Replayer& replayer, const TickFollower& follower, int64_t outputStart, uint32_t kinds,
             EventQueue* queue, BlockEvents* blockEvents, const SamplePeaks* peaks);

  // The tick loop's side, as the block is mixed.
  void BlockStarts(const Replayer& replayer, uint64_t mutedChannels);
  void BeforeTick(const Replayer& replayer, bool endsPass);
  void AfterTick(const Replayer& replayer);
  // After the block's frames: every channel's state and level, and the stamp written. gains, when
  // not null, receive each channel's gain at the block's end as HeardBlock::levels counts it.
  void BlockEnds(const Replayer& replayer, int32_t frames, int64_t endFrame, SyncStamp& stamp, uint8_t* gains);

  // Frames of output recorded so far: where the next block starts.
  int64_t OutputFrames() const { return outputStart_; }

 private:
  struct PendingLoop {
    int32_t channel = -1;  // -1: none
    int32_t order = 0;
    int32_t counter = 0;
  };

  void Push(SongEventKind kind, int32_t channel, int32_t value);
  void Deliver(const SongEvent& event);
  void RecordRowStart(const Replayer& replayer);
  void RecordChannels(const Replayer& replayer);
  ChannelState StateOf(const Replayer& replayer, int32_t channel, int32_t frames) const;
  ChannelState ItStateOf(const Replayer& replayer, int32_t channel) const;
  // IT: every channel's level, from the pool's voices in one pass.
  void AddItLevels(const Replayer& replayer, int32_t frames, ChannelState* states) const;
  int64_t OutputFrameOf(int64_t songFrame) const { return outputStart_ + (songFrame - songStart_); }

  TickFollower follower_;
  EventQueue* queue_ = nullptr;
  BlockEvents* blockEvents_ = nullptr;
  const SamplePeaks* peaks_ = nullptr;
  uint32_t kinds_ = 0;
  int32_t channels_ = 0;
  int64_t outputStart_ = 0;  // output frame of the block being mixed
  int64_t songStart_ = 0;    // song frame of its start
  uint64_t muted_ = 0;
  TickMark marks_[MaxTickMarks];
  int32_t markCount_ = 0;
  // The tick under way, between BeforeTick and AfterTick.
  int64_t tickFrame_ = 0;
  bool rowStarts_ = false;
  bool orderStarts_ = false;
  int32_t songEnds_ = -1;  // -1, or SongEnd's value for the row this tick starts
  bool firstTick_ = true;   // no tick has run since Begin
  int64_t beginFrame_ = 0;  // the song frame Begin was at
  uint64_t released_ = 0;  // channels whose note is released
  PendingLoop loop_;
};
