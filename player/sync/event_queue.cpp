// The event queue: a ring of slots, each written under a sequence number that says which push it
// holds, so that readers see a whole event or know it was overwritten.
#include "player/sync/event_queue.h"

void EventQueue::Prepare(int32_t capacity) {
  if (slots_ == nullptr || capacity_ != static_cast<uint64_t>(capacity)) {
    slots_ = std::make_unique<Slot[]>(static_cast<size_t>(capacity));
    capacity_ = static_cast<uint64_t>(capacity);
  }
  Clear();
}

void EventQueue::Clear() {
  for (uint64_t i = 0; i < capacity_; ++i) slots_[i].sequence.store(0, std::memory_order_relaxed);
  pushed_ = 0;
  published_.store(0, std::memory_order_release);
}

void EventQueue::Push(const SongEvent& event) {
  const uint64_t position = pushed_;
  Slot& slot = slots_[position & (capacity_ - 1)];
  // Marked as being written before any of the event changes: a reader that copies part of the
  // new event sees the mark when it checks the sequence again.
  slot.sequence.store(2 * position + 1, std::memory_order_relaxed);
  slot.event.Store(event);
  slot.sequence.store(2 * position + 2, std::memory_order_release);
  pushed_ = position + 1;
  published_.store(position + 1, std::memory_order_release);
}

int32_t EventQueue::Take(Cursor& cursor, SongEvent* events, int32_t capacity, int64_t heardFrame,
                         int64_t& dropped) const {
  if (slots_ == nullptr || events == nullptr) return 0;
  const uint64_t published = published_.load(std::memory_order_acquire);
  if (cursor.next > published) cursor.next = published;  // a cursor from before a Clear
  // Everything more than a whole queue behind the newest push is gone.
  if (published - cursor.next > capacity_) {
    dropped += static_cast<int64_t>(published - capacity_ - cursor.next);
    cursor.next = published - capacity_;
  }
  int32_t taken = 0;
  while (taken < capacity && cursor.next < published) {
    const Slot& slot = slots_[cursor.next & (capacity_ - 1)];
    const uint64_t whole = 2 * cursor.next + 2;
    if (slot.sequence.load(std::memory_order_acquire) != whole) {  // overwritten by a later push
      ++dropped;
      ++cursor.next;
      continue;
    }
    const SongEvent event = slot.event.Load();
    if (slot.sequence.load(std::memory_order_relaxed) != whole) {  // overwritten while copied
      ++dropped;
      ++cursor.next;
      continue;
    }
    if (event.outputFrame > heardFrame) break;
    events[taken++] = event;
    ++cursor.next;
  }
  return taken;
}
