#include "util/free_memory.h"

#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace util {

namespace {
// glibc's own starting value of both thresholds.
constexpr int kThresholdBytes = 128 * 1024;
}  // namespace

void SetUpAllocator() {
#if defined(__GLIBC__)
  // Setting either one turns glibc's raising of both off.
  mallopt(M_MMAP_THRESHOLD, kThresholdBytes);
  mallopt(M_TRIM_THRESHOLD, kThresholdBytes);
#endif
}

void ReturnFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace util
