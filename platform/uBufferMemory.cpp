// Locked global memory for the sample buffers of the wave devices.
#include "platform/uBufferMemory.h"

#include <limits>
#include <mutex>
#include <vector>

#include "platform/uMMSystem.h"

char* AllocateLocked(uint64_t Bytes) {
  if (Bytes > std::numeric_limits<DWORD>::max()) return nullptr;
  HGLOBAL Memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_SHARE, static_cast<size_t>(Bytes));
  if (Memory == nullptr) return nullptr;
  void* Data = GlobalLock(Memory);
  if (Data == nullptr) {
    GlobalFree(Memory);
    return nullptr;
  }
  return static_cast<char*>(Data);
}

void ReleaseLocked(char*& Data) {
  if (Data == nullptr) return;
  HGLOBAL Memory = GlobalHandle(Data);
  GlobalUnlock(Memory);
  GlobalFree(Memory);
  Data = nullptr;
}

void KeepForDevice(char*& Data) {
  static std::mutex Lock;
  static std::vector<char*> Kept;
  if (Data == nullptr) return;
  const std::lock_guard<std::mutex> Guard(Lock);
  Kept.push_back(Data);
  Data = nullptr;
}
