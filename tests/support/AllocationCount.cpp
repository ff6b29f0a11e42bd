// Replaces the global operator new and delete of the test program with counting versions.
#include "AllocationCount.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<int64_t> Allocations{0};

}  // namespace

int64_t AllocationCount() {
  return Allocations.load();
}

void* operator new(std::size_t Size) {
  ++Allocations;
  if (void* Memory = std::malloc(Size != 0 ? Size : 1)) return Memory;
  throw std::bad_alloc();
}

void operator delete(void* Memory) noexcept {
  std::free(Memory);
}

void operator delete(void* Memory, std::size_t) noexcept {
  std::free(Memory);
}

// Every other form goes through the same pair, so that no block is allocated by one
// allocator and freed by another (the sanitizers report that as a mismatch).
void* operator new[](std::size_t Size) {
  return ::operator new(Size);
}

void* operator new(std::size_t Size, const std::nothrow_t&) noexcept {
  ++Allocations;
  return std::malloc(Size != 0 ? Size : 1);
}

void* operator new[](std::size_t Size, const std::nothrow_t& Tag) noexcept {
  return ::operator new(Size, Tag);
}

void* operator new(std::size_t Size, std::align_val_t Align) {
  ++Allocations;
  const std::size_t Alignment = static_cast<std::size_t>(Align);
  const std::size_t Rounded =
      (std::max<std::size_t>(Size, 1) + Alignment - 1) / Alignment * Alignment;
  if (void* Memory = std::aligned_alloc(Alignment, Rounded)) return Memory;
  throw std::bad_alloc();
}

void* operator new[](std::size_t Size, std::align_val_t Align) {
  return ::operator new(Size, Align);
}

void operator delete[](void* Memory) noexcept {
  std::free(Memory);
}

void operator delete[](void* Memory, std::size_t) noexcept {
  std::free(Memory);
}

void operator delete(void* Memory, const std::nothrow_t&) noexcept {
  std::free(Memory);
}

void operator delete[](void* Memory, const std::nothrow_t&) noexcept {
  std::free(Memory);
}

void operator delete(void* Memory, std::align_val_t) noexcept {
  std::free(Memory);
}

void operator delete[](void* Memory, std::align_val_t) noexcept {
  std::free(Memory);
}

void operator delete(void* Memory, std::size_t, std::align_val_t) noexcept {
  std::free(Memory);
}

void operator delete[](void* Memory, std::size_t, std::align_val_t) noexcept {
  std::free(Memory);
}
