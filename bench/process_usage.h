#ifndef ADDRIX_BENCH_PROCESS_USAGE_H_
#define ADDRIX_BENCH_PROCESS_USAGE_H_

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string_view>

// What another process costs while it rests, as the kernel counts it.

namespace bench {

// User plus system CPU time, in clock ticks, of a /proc/<pid>/stat text;
// -1 when the text is not one. The program name (in parentheses) may hold
// blanks and parentheses.
int64_t StatCpuTicks(std::string_view stat_text);

struct ProcessUsage {
  int64_t cpu_ticks = -1;
  // Each thread's context switches (voluntary and not): every time it was
  // woken or put off the CPU.
  std::map<pid_t, int64_t> switches_by_thread;
};

// A snapshot of process `pid`; cpu_ticks is -1 when it is gone.
ProcessUsage ReadProcessUsage(pid_t pid);

struct RestCost {
  double cpu_percent = 0;      // of one core
  double wakeups_per_sec = 0;  // context switches of all its threads
};

// What happened between two snapshots `seconds` apart. A thread that
// started in between counts with all its switches; one that ended, with none.
RestCost CostBetween(const ProcessUsage& before, const ProcessUsage& after, double seconds);

}  // namespace bench

#endif  // ADDRIX_BENCH_PROCESS_USAGE_H_
