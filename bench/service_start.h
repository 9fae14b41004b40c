#ifndef ADDRIX_BENCH_SERVICE_START_H_
#define ADDRIX_BENCH_SERVICE_START_H_

// The in-process service a benchmark measures, and the backups it starts
// from. Failures are told on standard error, where the results go.

#include <memory>
#include <string>

#include "tests/e2e/service_env.h"

namespace bench {

// The service on `options`, with the allocator set up as the program sets
// it up; null when it does not start.
std::unique_ptr<e2e::ServiceEnv> StartService(e2e::ServiceEnvOptions options);

// One backup of the phone `device` of `uid` through POST /autosync/sync;
// false when it does not answer 200.
bool BackUp(e2e::ServiceEnv& env, const std::string& uid, const std::string& device);

}  // namespace bench

#endif  // ADDRIX_BENCH_SERVICE_START_H_
