// Sample buffers of the wave devices: movable, shareable global memory, locked for the
// buffer's whole life so that a header's data pointer stays valid. The locked pointer alone
// names the block (GlobalHandle), so a WAVEHDR is the only record of its memory.
#pragma once

#include <cstdint>

// A locked block of Bytes bytes, or nullptr when the memory cannot be had or the size does
// not fit a header's 32-bit length.
char* AllocateLocked(uint64_t Bytes);

// Unlocks and frees the block and clears the pointer; nothing for a null pointer.
void ReleaseLocked(char*& Data);

// Memory that a device which never confirmed its close may still use is kept for the rest
// of the run instead of being freed under it; the pointer is cleared.
void KeepForDevice(char*& Data);
