// AllocationCount: the number of heap allocations made through operator new
// in this program so far. The program's replacement of the global operator
// new (AllocationCount.cc) counts them.
//
// Threading: any thread; the count is atomic.
#pragma once

#include <cstdint>

uint64_t AllocationCount();
