// Counts the C++ allocations made while `countingAllocations` is on, by replacing the global
// operator new and delete. Include it in exactly one source file of a test program.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

inline std::atomic<bool> countingAllocations{false};
inline std::atomic<long> countedAllocations{0};

void* operator new(std::size_t size) {
  if (countingAllocations.load(std::memory_order_relaxed)) countedAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// The non-throwing forms must come from the same allocator, or a sanitizer sees new/free pairs.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (countingAllocations.load(std::memory_order_relaxed)) countedAllocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
