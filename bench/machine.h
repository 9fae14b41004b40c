#ifndef ADDRIX_BENCH_MACHINE_H_
#define ADDRIX_BENCH_MACHINE_H_

#include <string>

namespace bench {

// "8 cores, load average 5.05 5.84 6.84": the cores this process may run on
// (as nproc counts them) and the 1, 5 and 15 minute load averages, printed
// beside the figures because other work on the machine moves them.
std::string MachineSummary();

}  // namespace bench

#endif  // ADDRIX_BENCH_MACHINE_H_
