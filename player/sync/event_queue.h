// The queue of a player's song events: the thread that mixes pushes each event as its block is
// mixed, and readers (PollEvents on the host's thread, the event callback on the mixing thread)
// take them once their frame is heard, each with a cursor of its own. Pushing never waits: a full
// queue overwrites its oldest event, and a reader that finds its next event overwritten counts it
// as dropped and moves on. Every field is read and written through atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "pelvoxa/sync.h"
#include "player/sync/atomic_record.h"

class EventQueue {
 public:
  // Where one reader stands: the next event it takes, by the count of events pushed before it.
  struct Cursor {
    uint64_t next = 0;
  };

  // Sets the queue up for capacity events (a power of two) and empties it. Called while nothing
  // pushes or reads; allocates only the first time.
  void Prepare(int32_t capacity);
  // Empties the queue; called while nothing pushes or reads. Cursors start over at 0.
  void Clear();
  bool Prepared() const { return slots_ != nullptr; }

  // The pushing thread's side.
  void Push(const SongEvent& event);

  // Takes up to capacity events, oldest first, whose outputFrame is at most heardFrame; an event
  // not yet heard stays, with all after it. Events overwritten before the reader got to them are
  // added to dropped. Returns the count taken.
  int32_t Take(Cursor& cursor, SongEvent* events, int32_t capacity, int64_t heardFrame, int64_t& dropped) const;

 private:
  struct Slot {
    // 2 x (position + 1) once event holds the event pushed at that position; odd while a push
    // writes it.
    std::atomic<uint64_t> sequence{0};
    AtomicRecord<SongEvent> event;
  };
  std::unique_ptr<Slot[]> slots_;
  uint64_t capacity_ = 0;
  uint64_t pushed_ = 0;               // the pushing thread's own count
  std::atomic<uint64_t> published_{0};  // events pushed and whole: stored after each push
};
