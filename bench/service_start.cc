/*
 * Brings up the in-process service and triggers a phone backup over its HTTP API, reporting
 * failures on standard error.
 */
#include "bench/service_start.h"

#include <cstdio>
#include <utility>

#include "util/free_memory.h"

namespace bench {

std::unique_ptr<e2e::ServiceEnv> StartService(e2e::ServiceEnvOptions options) {
  util::SetUpAllocator();  // as the program's main does, so the figures are the program's
  std::string error;
  auto env = e2e::ServiceEnv::Start(std::move(options), &error);
  if (!env) std::fprintf(stderr, "service did not start: %s\n", error.c_str());
  return env;
}

bool BackUp(e2e::ServiceEnv& env, const std::string& uid, const std::string& device) {
  httplib::Result r = env.Post("/autosync/sync", "", uid, device);
  if (r && r->status == 200) return true;
  // The printed -1 stands for a request that got no HTTP answer at all, as opposed to an error
  // status.
  std::fprintf(stderr, "POST /autosync/sync of %s's %s answered %d\n", uid.c_str(), device.c_str(),
               r ? r->status : -1);
  return false;
}

}  // namespace bench
