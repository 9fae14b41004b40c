#ifndef ADDRIX_BENCH_WRK_H_
#define ADDRIX_BENCH_WRK_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Runs the wrk load generator as a child process and reads its summary.

namespace bench {

struct WrkReport {
  std::string error;  // empty when wrk ran and printed a summary
  double requests_per_sec = 0;
  int64_t requests = 0;
  int64_t non_2xx_3xx = 0;    // answers outside 2xx and 3xx
  int64_t socket_errors = 0;  // connect + read + write + timeout
  // "50% 1.2ms, 75% …" from wrk's --latency table; empty without it.
  std::string latency_percentiles;
  std::string output;         // wrk's own text, for the reader

  bool ok() const { return error.empty(); }
};

// Reads wrk's summary ("N requests in …", "Non-2xx or 3xx responses: N",
// "Socket errors: connect a, read b, write c, timeout d", "Requests/sec: x",
// and the "Latency Distribution" table that --latency adds).
// Without the requests and Requests/sec lines the report carries an error.
WrkReport ParseWrkOutput(std::string_view output);

// Runs `wrk <args…>` (no shell: each argument as given) and parses what it
// prints on standard output; its standard error goes to ours. The caller
// bounds the run with wrk's -d.
WrkReport RunWrk(const std::vector<std::string>& args);

}  // namespace bench

#endif  // ADDRIX_BENCH_WRK_H_
