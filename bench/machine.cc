/*
 * Sums up in one line the CPUs this process may use and the system's load averages.
 */
#include "bench/machine.h"

#include <sched.h>

#include <fstream>

namespace bench {

std::string MachineSummary() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the affinity mask; -1 if it cannot be read.
  const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : -1;
  std::string one, five, fifteen;
  std::ifstream("/proc/loadavg") >> one >> five >> fifteen;
  return std::to_string(cores) + " cores, load average " + one + " " + five + " " + fifteen;
}

}  // namespace bench
