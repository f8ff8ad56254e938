// A small record that one thread writes and others read while it may change: its bytes kept in
// atomic words, so that no read races a write. A version counter around a group of records (a
// sequence lock) tells a reader whether what it copied is whole. The words are stored with release
// and loaded with acquire rather than fenced: a reader that sees any word of a write under way also
// sees the odd version stored before it (free on x86, and what ThreadSanitizer can follow).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

template <typename T>
class AtomicRecord {
  static_assert(std::is_trivially_copyable_v<T>);
  static constexpr size_t Words = (sizeof(T) + 7) / 8;

 public:
  void Store(const T& value) {
    uint64_t words[Words] = {};
    std::memcpy(words, &value, sizeof(T));
    for (size_t i = 0; i < Words; ++i) words_[i].store(words[i], std::memory_order_release);
  }
  T Load() const {
    uint64_t words[Words];
    for (size_t i = 0; i < Words; ++i) words[i] = words_[i].load(std::memory_order_acquire);
    T value;
    std::memcpy(&value, words, sizeof(T));
    return value;
  }

 private:
  std::atomic<uint64_t> words_[Words] = {};
};

// The writer's side of a sequence lock: odd while a write is under way.
inline void BeginVersionedWrite(std::atomic<uint64_t>& version) {
  version.store(version.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}
inline void EndVersionedWrite(std::atomic<uint64_t>& version) {
  version.store(version.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

// The reader's side: copy(), then whether the copy is whole (no write began or was under way
// meanwhile); the reader tries again when it is not.
template <typename Copy>
bool ReadVersioned(const std::atomic<uint64_t>& version, Copy&& copy) {
  const uint64_t before = version.load(std::memory_order_acquire);
  if (before & 1) return false;
  copy();
  return version.load(std::memory_order_relaxed) == before;
}
