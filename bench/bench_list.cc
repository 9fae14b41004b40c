// GET /history/list (a 10-item page with device models filled through the
// stand-in gateway) under wrk, against a request the identity check refuses
// (401), on the same in-process server. Usage: bench_list [duration]
// (wrk's -d, default 5s). The access log is sent to /dev/null while wrk runs;
// results go to standard error.

#include <cstdio>
#include <string>
#include <vector>

#include "bench/machine.h"
#include "bench/quiet_stdout.h"
#include "bench/service_port.h"
#include "bench/service_start.h"
#include "bench/wrk.h"
#include "tests/e2e/service_env.h"

namespace bench {
namespace {

constexpr int kBackups = 12;  // more than one page of 10
constexpr double kGoalShare = 0.25;

void PrintReport(const char* what, const WrkReport& r) {
  std::fprintf(stderr, "%-34s %10.0f req/s  (%lld requests, %lld non-2xx/3xx, %lld socket errors)\n", what,
               r.requests_per_sec, static_cast<long long>(r.requests), static_cast<long long>(r.non_2xx_3xx),
               static_cast<long long>(r.socket_errors));
  std::fprintf(stderr, "%-34s latency %s\n", "", r.latency_percentiles.c_str());
}

int Run(int argc, char** argv) {
  const std::string machine = MachineSummary();  // before this program adds its own load
  const std::string duration = argc > 1 ? argv[1] : "5s";

  e2e::ServiceEnvOptions options;
  options.fixture.users = {{"u1", {e2e::Phone("p1", platform_sim::GenerateContacts(5, 7))}}};
  auto env = StartService(std::move(options));
  if (!env) return 1;
  for (int i = 0; i < kBackups; ++i) {
    if (!BackUp(*env, "u1", "p1")) return 1;
  }
  // The measured page must be the real thing: ten items, models filled.
  auto page = env->Get("/history/list", "u1", "p1");
  const std::string model = R"("deviceModel":"phone p1")";
  size_t filled = 0;
  for (size_t at = page ? page->body.find(model) : std::string::npos; at != std::string::npos;
       at = page->body.find(model, at + 1)) {
    ++filled;
  }
  if (!page || page->status != 200 || filled != 10) {
    std::fprintf(stderr, "GET /history/list answered %d with %zu filled items: %s\n", page ? page->status : -1,
                 filled, page ? page->body.substr(0, 300).c_str() : "");
    return 1;
  }

  const int port = FindServicePort();
  if (port == 0) {
    std::fprintf(stderr, "could not find the service's port\n");
    return 1;
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/history/list";
  const std::vector<std::string> load = {"-t2", "-c8", "-d" + duration, "--latency"};
  std::vector<std::string> list_args = load;
  list_args.insert(list_args.end(), {"-H", "X-Qc-User-Id: u1", "-H", "X-Qc-Device-Id: p1", url});
  std::vector<std::string> refused_args = load;
  refused_args.push_back(url);

  WrkReport list, refused;
  {
    QuietStdout quiet;
    list = RunWrk(list_args);
    refused = RunWrk(refused_args);
  }
  for (const WrkReport* r : {&list, &refused}) {
    if (!r->ok()) {
      std::fprintf(stderr, "wrk: %s\n%s", r->error.c_str(), r->output.c_str());
      return 1;
    }
  }

  std::fprintf(stderr, "\nmachine at start: %s\n", machine.c_str());
  std::fprintf(stderr, "\nwrk -t2 -c8 -d%s --latency on 127.0.0.1:%d\n", duration.c_str(), port);
  PrintReport("GET /history/list (10 items)", list);
  PrintReport("GET /history/list, no identity", refused);
  // Every list answer must be 200 and every refused one 401 (non-2xx).
  if (list.non_2xx_3xx != 0 || refused.non_2xx_3xx != refused.requests) {
    std::fprintf(stderr, "unexpected answers: the figures do not measure what they say\n");
    return 1;
  }
  const double share = list.requests_per_sec / refused.requests_per_sec;
  std::fprintf(stderr, "ratio list/refused: %.3f\n", share);
  std::fprintf(stderr, "goal: list >= %.2f of the refused rate -> %s\n", kGoalShare,
               share >= kGoalShare ? "met" : "NOT met");
  return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) { return bench::Run(argc, argv); }
