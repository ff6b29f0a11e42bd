// Counts the allocations through the global operator new of the test program, so a test
// can show that a path allocates nothing.
#pragma once

#include <cstdint>

int64_t AllocationCount();
