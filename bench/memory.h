#ifndef ADDRIX_BENCH_MEMORY_H_
#define ADDRIX_BENCH_MEMORY_H_

#include <cstdint>
#include <string_view>

// Resident memory of this process, in KiB, as the kernel reports it.

namespace bench {

// The value of a "<field>:   <n> kB" line of a /proc/<pid>/status text; -1
// when the field is missing or not a number.
int64_t StatusFieldKb(std::string_view status_text, std::string_view field);

// StatusFieldKb of this process's /proc/self/status ("VmRSS", "VmHWM").
int64_t SelfStatusKb(std::string_view field);

// Resets this process's peak resident size (VmHWM) to its current size, so
// a later VmHWM is the peak of what ran in between. False when the kernel
// refuses (then VmHWM keeps the peak since the process started).
bool ResetPeakRss();

// getrusage ru_maxrss: the peak resident size since the process started.
int64_t MaxRssKb();

}  // namespace bench

#endif  // ADDRIX_BENCH_MEMORY_H_
