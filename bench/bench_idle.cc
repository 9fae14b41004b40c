// The service as a real program at rest, and how soon it reaches its gateway
// again after an outage. The service (`addrix`) and the stand-in
// (`platform-sim`) run as child processes at the platform's fixed paths, in
// a private mount namespace with a tmpfs on /kwoapp (so it needs root).
// Usage: bench_idle [--rest=S] [--outages=N] [--short=S] [--long=S] [--long-outages=N] [--addrix=PATH]
//        bench_idle restarts [--rest=S] [--restarts=N] [--short=S] [--addrix=PATH]
//        bench_idle syncs [--rest=S] [--syncs=N] [--every=MS] [--addrix=PATH]
// (--addrix: another build of the service, to compare builds in turns).
// `restarts`: what the service costs at rest after one outage of the
// gateway and after N of them, syncs tried all through each. `syncs`: the
// same after one sync and after N, with the gateway up, MS apart.
// Results go to standard error; the programs' output to log files in the
// work folder, which is kept when a step fails.

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/machine.h"
#include "bench/process_usage.h"
#include "bench/program_stand.h"
#include "tests/e2e/process.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// One user whose phone syncs in a few milliseconds.
constexpr char kFixture[] = R"({"users": [{"uid": "u1", "devices": [{"unique_deivce_id": "p1", "name": "Phone",
  "model": "M", "phone": {"generate": 50, "seed": 3}}]}]})";
// Users who wait for the gateway try again this often.
constexpr auto kRetryEvery = milliseconds(50);
// How long a state is left alone before its rest is measured.
constexpr auto kSettle = std::chrono::seconds(3);

struct Options {
  bool restarts_only = false;
  bool syncs_only = false;
  int restarts = 16;
  int syncs = 16;
  int every_ms = 1500;
  int rest_s = 30;
  int outages = 6;
  int short_s = 3;
  int long_s = 20;
  int long_outages = 3;
  std::string addrix = e2e::BinaryDir() + "/addrix";
};

bool ParseOptions(int argc, char** argv, Options* o) {
  int first = 1;
  if (argc > 1 && std::string(argv[1]) == "restarts") {
    o->restarts_only = true;
    first = 2;
  } else if (argc > 1 && std::string(argv[1]) == "syncs") {
    o->syncs_only = true;
    first = 2;
  }
  for (int i = first; i < argc; ++i) {
    if (!ParseStandFlag(argv[i],
                        {{"--rest", &o->rest_s},
                         {"--restarts", &o->restarts},
                         {"--syncs", &o->syncs},
                         {"--every", &o->every_ms},
                         {"--outages", &o->outages},
                         {"--short", &o->short_s},
                         {"--long", &o->long_s},
                         {"--long-outages", &o->long_outages}},
                        &o->addrix)) {
      std::fprintf(stderr,
                   "usage: bench_idle [--rest=S] [--outages=N] [--short=S] [--long=S] [--long-outages=N] "
                   "[--addrix=PATH]\n"
                   "       bench_idle restarts [--rest=S] [--restarts=N] [--short=S] [--addrix=PATH]\n"
                   "       bench_idle syncs [--rest=S] [--syncs=N] [--every=MS] [--addrix=PATH]\n");
      return false;
    }
  }
  return true;
}

// The one phone's sync, on one connection to the service at `port`.
class Phone {
 public:
  explicit Phone(int port) : client_("127.0.0.1", port) {
    client_.set_connection_timeout(1, 0);
    client_.set_read_timeout(30, 0);
  }

  int Sync() {
    auto res = client_.Post("/autosync/sync", {{"X-Qc-User-Id", "u1"}, {"X-Qc-Device-Id", "p1"}}, "",
                            "application/json");
    return res ? res->status : -1;
  }

  // Seconds from now to the first sync that answers 200, trying every
  // kRetryEvery; negative after 30 s.
  double SecondsToFirstSync() {
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(30)) {
      if (Sync() == 200) return std::chrono::duration<double>(Clock::now() - start).count();
      std::this_thread::sleep_for(kRetryEvery);
    }
    return -1;
  }

 private:
  httplib::Client client_;
};

RestCost PrintRest(const char* what, ProgramStand& stand, int seconds) {
  std::this_thread::sleep_for(kSettle);
  const ProcessUsage before = ReadProcessUsage(stand.service_pid());
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const ProcessUsage after = ReadProcessUsage(stand.service_pid());
  const RestCost cost = CostBetween(before, after, std::chrono::duration<double>(Clock::now() - start).count());
  std::fprintf(stderr, "%-40s %6.3f %% of a core, %5.1f wake-ups/s, %zu threads\n", what, cost.cpu_percent,
               cost.wakeups_per_sec, after.switches_by_thread.size());
  return cost;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// One outage of the gateway and what it cost.
struct Outage {
  double first_200 = -1;      // seconds from the return to the first sync that answers 200
  std::vector<double> fails;  // how long each sync tried during the outage took to fail
  RestCost cost;              // the service's, over the outage
};

// Stops the gateway for `down`, a sync tried at its start and every `every`
// after (none when `every` is zero), starts it again and times the first
// sync that answers 200. False, the stand failed, when a step fails.
bool RunOutage(ProgramStand& stand, Phone& phone, std::chrono::seconds down, milliseconds every, Outage* out) {
  stand.StopGateway();
  const auto start = Clock::now();
  const ProcessUsage before = ReadProcessUsage(stand.service_pid());
  for (auto next = start; every.count() > 0 && next < start + down; next += every) {
    std::this_thread::sleep_until(next);
    const auto sent = Clock::now();
    if (phone.Sync() == 200) return stand.Fail("a sync answered 200 with the gateway down");
    out->fails.push_back(Seconds(Clock::now() - sent));
  }
  std::this_thread::sleep_until(start + down);
  const ProcessUsage after = ReadProcessUsage(stand.service_pid());
  out->cost = CostBetween(before, after, Seconds(Clock::now() - start));
  if (!stand.StartGateway()) return false;
  out->first_200 = phone.SecondsToFirstSync();
  if (out->first_200 < 0) return stand.Fail("no sync within 30 s of the gateway's return");
  std::this_thread::sleep_for(milliseconds(500));
  return true;
}

// `count` outages of `down` with syncs every `every`: the first 200 after each return.
bool PrintOutages(const char* what, ProgramStand& stand, Phone& phone, int count, std::chrono::seconds down,
                  milliseconds every) {
  std::vector<double> waits;
  std::string each;
  for (int i = 0; i < count; ++i) {
    Outage outage;
    if (!RunOutage(stand, phone, down, every, &outage)) return false;
    waits.push_back(outage.first_200);
    char text[16];
    std::snprintf(text, sizeof text, " %.2f", outage.first_200);
    each += text;
  }
  double sum = 0;
  for (double w : waits) sum += w;
  std::fprintf(stderr, "%s, %d outages: first 200 after the return: mean %.2f s, fastest %.2f s, slowest %.2f s (%s)\n",
               what, count, sum / static_cast<double>(waits.size()), *std::min_element(waits.begin(), waits.end()),
               *std::max_element(waits.begin(), waits.end()), each.c_str() + 1);
  return true;
}

// After round `i` of `n` (a restart, a sync): the rest after the first and
// after the last, and how much the last grew over the first.
void PrintRestAfter(int i, int n, const char* one, const char* many, ProgramStand& stand, int rest_s,
                    RestCost* first) {
  if (i != 1 && i != n) return;
  char what[64];
  std::snprintf(what, sizeof what, "  after %d %s", i, i == 1 ? one : many);
  const RestCost cost = PrintRest(what, stand, rest_s);
  if (i == 1) *first = cost;
  if (i == n && i > 1) {
    std::fprintf(stderr, "  growth over %d %s: %+.1f wake-ups/s (goal: within 1)\n", n - 1, many,
                 cost.wakeups_per_sec - first->wakeups_per_sec);
  }
}

// Whatever an outage leaves behind adds to the cost at rest with every
// restart of the gateway: the rest after one outage and after `restarts` of
// them, each with a sync every 0.5 s (each finds the connection failed and
// tries it) and ended by the first sync that answers 200.
int RunRestarts(const Options& o) {
  auto stand = ProgramStand::Prepare("addrix-bench-idle", o.addrix, kFixture);
  if (!stand || !stand->StartGateway() || !stand->StartService()) return 1;
  Phone phone(stand->port());
  if (phone.Sync() != 200) return stand->Fail("the first sync failed"), 1;
  std::fprintf(stderr, "at rest with the gateway up, %d s each (after %lld s left alone):\n", o.rest_s,
               static_cast<long long>(kSettle.count()));
  RestCost first;
  for (int i = 1; i <= o.restarts; ++i) {
    Outage outage;
    if (!RunOutage(*stand, phone, std::chrono::seconds(o.short_s), milliseconds(500), &outage)) return 1;
    PrintRestAfter(i, o.restarts, "restart", "restarts", *stand, o.rest_s, &first);
  }
  return 0;
}

// Whatever a sync leaves behind adds to the cost at rest with every sync:
// the rest after one sync and after `syncs` of them, `every` apart, the
// gateway up all along.
int RunSyncs(const Options& o) {
  auto stand = ProgramStand::Prepare("addrix-bench-idle", o.addrix, kFixture);
  if (!stand || !stand->StartGateway() || !stand->StartService()) return 1;
  Phone phone(stand->port());
  std::fprintf(stderr, "at rest with the gateway up, %d s each (after %lld s left alone), syncs %d ms apart:\n",
               o.rest_s, static_cast<long long>(kSettle.count()), o.every_ms);
  RestCost first;
  for (int i = 1; i <= o.syncs; ++i) {
    if (i > 1) std::this_thread::sleep_for(milliseconds(o.every_ms));
    if (phone.Sync() != 200) return stand->Fail("a sync failed"), 1;
    PrintRestAfter(i, o.syncs, "sync", "syncs", *stand, o.rest_s, &first);
  }
  return 0;
}

int Run(const Options& o) {
  if (o.restarts_only) return RunRestarts(o);
  if (o.syncs_only) return RunSyncs(o);
  auto stand = ProgramStand::Prepare("addrix-bench-idle", o.addrix, kFixture);
  if (!stand || !stand->StartGateway() || !stand->StartService()) return 1;
  Phone phone(stand->port());
  if (phone.Sync() != 200) return stand->Fail("the first sync failed"), 1;

  std::fprintf(stderr, "at rest, %d s each (after %lld s left alone):\n", o.rest_s,
               static_cast<long long>(kSettle.count()));
  PrintRest("  gateway up", *stand, o.rest_s);
  stand->StopGateway();
  PrintRest("  gateway down, no call since", *stand, o.rest_s);
  if (phone.Sync() == 200) return stand->Fail("a sync answered 200 with the gateway down"), 1;
  PrintRest("  gateway down, a call found it down", *stand, o.rest_s);
  if (!stand->StartGateway() || phone.SecondsToFirstSync() < 0) return stand->Fail("no sync after the return"), 1;

  const std::chrono::seconds short_down(o.short_s);
  const std::chrono::seconds long_down(o.long_s);
  char what[80];
  // Without calls the lost connection stays idle, and the first sync connects it.
  std::snprintf(what, sizeof what, "%d s outage, no sync meanwhile", o.short_s);
  if (!PrintOutages(what, *stand, phone, o.outages, short_down, milliseconds(0))) return 1;
  // A sync that finds the gateway down leaves the connection failing, tried
  // again on the runtime's backoff.
  std::snprintf(what, sizeof what, "%d s outage, a sync at its start", o.short_s);
  if (!PrintOutages(what, *stand, phone, o.outages, short_down, short_down)) return 1;
  std::snprintf(what, sizeof what, "%d s outage, a sync every 2 s", o.long_s);
  if (!PrintOutages(what, *stand, phone, o.long_outages, long_down, milliseconds(2000))) return 1;

  // Users trying all through an outage, as the end-to-end test does: what
  // the service costs meanwhile and how soon each try fails.
  Outage busy;
  if (!RunOutage(*stand, phone, long_down, milliseconds(500), &busy)) return 1;
  double sum = 0;
  for (double f : busy.fails) sum += f;
  std::fprintf(stderr,
               "%d s outage, a sync every 0.5 s: %6.3f %% of a core, %5.1f wake-ups/s meanwhile; a sync failed "
               "in %.3f s on average, %.3f s at most; first 200 after the return: %.2f s\n",
               o.long_s, busy.cost.cpu_percent, busy.cost.wakeups_per_sec, sum / static_cast<double>(busy.fails.size()),
               *std::max_element(busy.fails.begin(), busy.fails.end()), busy.first_200);
  return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  bench::Options options;
  if (!bench::ParseOptions(argc, argv, &options)) return 2;
  if (!bench::PrivateKwoapp()) return 1;
  std::fprintf(stderr, "%s\n", bench::MachineSummary().c_str());
  return bench::Run(options);
}
