#ifndef ADDRIX_UTIL_FREE_MEMORY_H_
#define ADDRIX_UTIL_FREE_MEMORY_H_

namespace util {

// Gives the memory the allocator holds free back to the system. Freed
// memory otherwise stays with the allocator, spread over the arenas of the
// threads that used it: a burst of requests leaves tens of MiB there. Costs
// a walk over the free lists; call it when work has ended, not per request.
void ReturnFreeMemory();

}  // namespace util

#endif  // ADDRIX_UTIL_FREE_MEMORY_H_
