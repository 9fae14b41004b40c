// Backup throughput: POST /autosync/sync of N contacts from the stand-in
// phone (dial, token, stream, one transaction of 50-row inserts) against its
// floor, with the memory the backup takes. The floor is the fastest plain
// SQLite insert of the same rows plus the platform's own share of one sync
// (a client doing only the device look-up, the dial and the stream). Usage:
// bench_backup [--reps=R] [N ...] (default 3 runs each of 1000 10000 100000).
// Results go to standard error.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/bare_insert.h"
#include "bench/machine.h"
#include "bench/memory.h"
#include "bench/platform_share.h"
#include "bench/service_start.h"
#include "bench/timing.h"
#include "tests/e2e/service_env.h"

namespace bench {
namespace {

constexpr uint64_t kSeed = 20240601;
constexpr int kGoalN = 10000;
constexpr double kGoalRatio = 1.5;
constexpr size_t kRowsPerStatement = 50;  // as the service inserts a backup
// The untimed pause before each timed part. The service checkpoints its
// write-ahead log on a thread of its own once a commit fills it, and the
// insert floor leaves a file to delete: neither may fall into the next
// part's time, and every part starts alike.
constexpr std::chrono::milliseconds kSettle{200};

struct Row {
  int n = 0;
  double backup_s = 0;
  double insert_s = 0;    // the insert floor
  double platform_s = 0;  // the platform's share of one sync
  int64_t rss_before_kb = 0;
  int64_t peak_growth_kb = 0;  // VmHWM during the backup minus VmRSS before it
  int64_t rss_after_kb = 0;
  int64_t maxrss_kb = 0;

  double floor_s() const { return insert_s + platform_s; }
  double ratio() const { return backup_s / floor_s(); }
};

double Mib(int64_t kb) { return static_cast<double>(kb) / 1024.0; }

// One fresh service per N. Each of `reps` rounds times a backup (a new
// history with N new rows), the platform's share of one sync and the insert
// floor, one after the other, so that all three see the same moments of
// the machine. False (with the reason printed) on failure.
bool Measure(int n, int reps, bool peak_resets, Row* row) {
  row->n = n;
  std::vector<platform_sim::ContactEntry> contacts = platform_sim::GenerateContacts(n, kSeed);
  e2e::ServiceEnvOptions options;
  options.fixture.users = {{"u1", {e2e::Phone("p1", contacts)}}};
  auto env = StartService(std::move(options));
  if (!env) return false;
  // One request first, so the timed one finds an open connection.
  env->Get("/history/times", "u1", "p1");
  std::string error;
  auto platform = PlatformShare::Dial(env->platform(), &error);
  if (!platform) {
    std::fprintf(stderr, "N=%d: the platform client did not dial the gateway: %s\n", n, error.c_str());
    return false;
  }
  // The insert floor builds the service's own table and indexes, in a new
  // file each time, in the service's journal mode.
  const std::vector<std::string> schema =
      env->Column("SELECT sql FROM sqlite_master WHERE tbl_name = 'contact_infos' AND sql IS NOT NULL");
  const std::vector<std::string> journal = env->Column("PRAGMA journal_mode");
  if (journal.size() != 1) {
    std::fprintf(stderr, "N=%d: no journal mode\n", n);
    return false;
  }

  std::vector<double> backups, inserts, shares;
  row->rss_before_kb = SelfStatusKb("VmRSS");
  for (int rep = 0; rep < reps; ++rep) {
    std::this_thread::sleep_for(kSettle);
    const int64_t rss_before = SelfStatusKb("VmRSS");
    if (peak_resets) ResetPeakRss();
    Stopwatch watch;
    httplib::Result result = env->Post("/autosync/sync", "", "u1", "p1");
    backups.push_back(watch.Seconds());
    row->peak_growth_kb = std::max(row->peak_growth_kb, SelfStatusKb("VmHWM") - rss_before);
    if (!result || result->status != 200) {
      std::fprintf(stderr, "N=%d: POST /autosync/sync answered %d\n", n, result ? result->status : -1);
      return false;
    }

    std::this_thread::sleep_for(kSettle);
    const PlatformShare::Result share = platform->SyncOnce("u1", "p1");
    if (!share.ok() || share.contacts != n) {
      std::fprintf(stderr, "N=%d: platform client: %s (%lld contacts)\n", n, share.error.c_str(),
                   static_cast<long long>(share.contacts));
      return false;
    }
    shares.push_back(share.seconds);

    std::this_thread::sleep_for(kSettle);
    platform_sim::TempDir dir;
    BareInsertResult bare =
        BareInsertContacts(dir.File("bare.db"), journal[0], schema, contacts, "u1", "p1", kRowsPerStatement);
    if (!bare.ok()) {
      std::fprintf(stderr, "N=%d: insert floor failed: %s\n", n, bare.error.c_str());
      return false;
    }
    inserts.push_back(bare.seconds);
  }
  row->rss_after_kb = SelfStatusKb("VmRSS");
  row->backup_s = Median(backups);
  row->insert_s = Median(inserts);
  row->platform_s = Median(shares);
  const std::vector<std::string> stored = env->Column("SELECT count(*) FROM contact_infos");
  if (stored != std::vector<std::string>{std::to_string(static_cast<int64_t>(n) * reps)}) {
    std::fprintf(stderr, "N=%d: stored %s contacts\n", n, stored.empty() ? "?" : stored[0].c_str());
    return false;
  }
  row->maxrss_kb = MaxRssKb();
  return true;
}

int Run(int argc, char** argv) {
  const std::string machine = MachineSummary();  // before this program adds its own load
  std::vector<int> ns;
  int reps = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool is_reps = arg.rfind("--reps=", 0) == 0;
    const int value = std::atoi(arg.c_str() + (is_reps ? 7 : 0));
    if (value <= 0) {
      std::fprintf(stderr, "usage: %s [--reps=R] [N ...]  (default: 3 backups each of 1000 10000 100000)\n",
                   argv[0]);
      return 2;
    }
    if (is_reps) reps = value;
    else ns.push_back(value);
  }
  if (ns.empty()) ns = {1000, 10000, 100000};

  // Resetting the peak needs Linux 4.0; without it the growth column is the
  // peak since start and only an upper bound.
  const bool peak_resets = ResetPeakRss();
  std::vector<Row> rows;
  for (int n : ns) {
    Row row;
    if (!Measure(n, reps, peak_resets, &row)) return 1;
    rows.push_back(row);
    std::fprintf(stderr, "N=%d done: backup %.3f s, floor %.3f s (insert %.3f s + platform %.3f s)\n", n,
                 row.backup_s, row.floor_s(), row.insert_s, row.platform_s);
  }

  std::fprintf(stderr, "\nmachine at start: %s\n", machine.c_str());
  std::fprintf(stderr,
               "\nbackup = POST /autosync/sync end to end; floor = insert + platform;\n"
               "insert = the same rows in one transaction, %zu-row statements prepared once, texts bound in place;\n"
               "platform = a client doing only the device look-up, the dial (two TLS handshakes, the token) and "
               "the stream;\n"
               "times are medians of %d runs, growth the largest of them\n",
               kRowsPerStatement, reps);
  if (!peak_resets) std::fprintf(stderr, "(peak RSS could not be reset: growth is measured from process start)\n");
  std::fprintf(stderr, "%9s %10s %12s %10s %11s %9s %7s %11s %13s %13s %11s %11s\n", "N", "backup_s",
               "backup_c/s", "insert_s", "platform_s", "floor_s", "ratio", "rss_MiB", "growth_MiB", "growth_B/c",
               "rss_aft_MiB", "maxrss_MiB");
  for (const Row& r : rows) {
    std::fprintf(stderr, "%9d %10.3f %12.0f %10.3f %11.3f %9.3f %7.2f %11.1f %13.1f %13.0f %11.1f %11.1f\n", r.n,
                 r.backup_s, r.n / r.backup_s, r.insert_s, r.platform_s, r.floor_s(), r.ratio(),
                 Mib(r.rss_before_kb), Mib(r.peak_growth_kb), 1024.0 * static_cast<double>(r.peak_growth_kb) / r.n,
                 Mib(r.rss_after_kb), Mib(r.maxrss_kb));
  }
  for (const Row& r : rows) {
    if (r.n != kGoalN) continue;
    std::fprintf(stderr, "\ngoal: backup within %.1fx the floor (insert + platform) at %d contacts: %.2fx -> %s\n",
                 kGoalRatio, kGoalN, r.ratio(), r.ratio() <= kGoalRatio ? "met" : "NOT met");
  }
  return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) { return bench::Run(argc, argv); }
