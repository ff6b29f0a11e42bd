// Replaces the global operator new and delete of the test program with counting versions.
#include "AllocationCount.h"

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
