#ifndef ADDRIX_UTIL_FREE_MEMORY_H_
#define ADDRIX_UTIL_FREE_MEMORY_H_

namespace util {

// Sets the allocator up so that what any thread frees can go back to the
// system. glibc gives each thread an arena of its own (up to eight per core)
// and shrinks an arena's heap on a free only when its free top passes the
// trim threshold; left to itself it raises that threshold, with the mmap
// threshold, as large blocks are freed, up to 64 MiB, so that a burst of
// requests leaves tens of MiB in every arena, where ReturnFreeMemory cannot
// reach it (malloc_trim shrinks only the first arena's top). The set-up
// fixes both thresholds at glibc's starting values: blocks of 128 KiB and
// more are mapped on their own and unmapped when freed, and a heap whose
// free top passes 128 KiB shrinks at once. Call it first thing in main,
// so that every thread's frees meet the fixed thresholds; no-op on other C
// libraries.
void SetUpAllocator();

// Gives back the free memory that lies between blocks still in use, in
// every arena (whole free pages; the tops shrink on their own after
// SetUpAllocator). Costs a walk over the free lists; call it when work has
// ended, not per request.
void ReturnFreeMemory();

}  // namespace util

#endif  // ADDRIX_UTIL_FREE_MEMORY_H_
