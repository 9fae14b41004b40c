// Reading one backup: GET /history/d/:id and GET /history/latest of a backup
// of N contacts (rows read, times parsed, JSON written), timed end to end
// through the in-process server on one kept-alive connection, beside the
// same rows read in-process: stepped through SQLite alone, written as the
// answer's JSON, and the floor (bench/read_floor.h: a plain SQLite read of
// the same rows from the service's file with its own query, one prepared
// statement, JSON text into one buffer). Usage: bench_read [N] [rounds]
// (default 3000 contacts, 60 rounds).
//
// bench_read memory [small] [large] [reps]: the service's peak resident
// size while it answers GET /history/d/:id of a backup of `small` (default
// 1,000) and of `large` (default 100,000) contacts, the client dropping
// the body as it comes. Results go to standard error.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/machine.h"
#include "bench/memory.h"
#include "bench/quiet_stdout.h"
#include "bench/raw_http.h"
#include "bench/read_floor.h"
#include "bench/service_port.h"
#include "bench/service_start.h"
#include "bench/timing.h"
#include "models/contact_info.h"
#include "tests/e2e/service_env.h"
#include "tools/db/row_json.h"

namespace bench {
namespace {

constexpr uint64_t kSeed = 20240601;
constexpr int kGoalN = 3000;
constexpr double kGoalMs = 5.0;
constexpr double kFloorGoal = 1.5;  // the slower route within this of the floor
constexpr double kMemoryGoalMiB = 16;  // the large backup's peak growth over the small one's
constexpr double kMaxSeconds = 120;  // a slow build stops early, with fewer rounds

// One timed operation; false when its answer is wrong.
struct Measure {
  std::string name;
  std::function<bool()> run;
  std::vector<double> ms;
};

// The median, 90th percentile and fastest of `ms`.
struct Figures {
  double median_ms = 0, p90_ms = 0, min_ms = 0;
};
Figures FiguresOf(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return {};
  return {Median(ms), ms[ms.size() * 9 / 10], ms.front()};
}

// The peak growth of the resident size, in KiB, while the service answers
// `request` (the largest of `reps`); -1 when an answer fails.
int64_t PeakGrowthKb(RawHttpConnection& conn, const std::string& request, int reps, size_t* bytes) {
  int64_t most = 0;
  for (int rep = 0; rep < reps; ++rep) {
    const int64_t before = SelfStatusKb("VmRSS");
    if (!ResetPeakRss()) return -1;
    if (conn.Exchange(request) != 200) return -1;  // the body is dropped as it comes
    most = std::max(most, SelfStatusKb("VmHWM") - before);
    *bytes = conn.body_bytes();
  }
  return most;
}

int RunMemory(int argc, char** argv) {
  const std::string machine = MachineSummary();
  const int small = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int large = argc > 3 ? std::atoi(argv[3]) : 100000;
  const int reps = argc > 4 ? std::atoi(argv[4]) : 3;
  if (small <= 0 || large <= 0 || reps <= 0) {
    std::fprintf(stderr, "usage: %s memory [small] [large] [reps]  (default: 1000 100000 3)\n", argv[0]);
    return 2;
  }
  e2e::ServiceEnvOptions options;
  options.fixture.users = {{"u1",
                            {e2e::Phone("p1", platform_sim::GenerateContacts(small, kSeed)),
                             e2e::Phone("p2", platform_sim::GenerateContacts(large, kSeed + 1))}}};
  auto env = StartService(std::move(options));
  if (!env || !BackUp(*env, "u1", "p1") || !BackUp(*env, "u1", "p2")) return 1;
  const std::vector<std::string> ids = env->Column("SELECT id FROM sync_histories ORDER BY id");
  if (ids.size() != 2) {
    std::fprintf(stderr, "expected two backups, found %zu\n", ids.size());
    return 1;
  }
  RawHttpConnection conn(FindServicePort());
  int64_t growth[2];
  size_t bytes[2] = {0, 0};
  {
    QuietStdout quiet;
    // Once each, untimed: the connection, the pool's connections and their
    // page caches are made before the peaks are measured.
    for (const std::string& id : ids) {
      if (conn.Exchange(GetRequest("/history/d/" + id, "u1", "p1")) != 200) return 1;
    }
    for (int i = 0; i < 2; ++i) {
      growth[i] = PeakGrowthKb(conn, GetRequest("/history/d/" + ids[static_cast<size_t>(i)], "u1", "p1"), reps,
                               &bytes[i]);
      if (growth[i] < 0) {
        std::fprintf(stderr, "GET /history/d/%s failed\n", ids[static_cast<size_t>(i)].c_str());
        return 1;
      }
    }
  }
  std::fprintf(stderr, "\nmachine at start: %s\n", machine.c_str());
  std::fprintf(stderr, "peak resident growth while answering GET /history/d/:id (largest of %d; VmRSS now %.1f MiB)\n",
               reps, SelfStatusKb("VmRSS") / 1024.0);
  const int counts[2] = {small, large};
  for (int i = 0; i < 2; ++i) {
    std::fprintf(stderr, "%7d contacts: answer %8.1f KiB, growth %8.1f MiB\n", counts[i], bytes[i] / 1024.0,
                 growth[i] / 1024.0);
  }
  const double over = (growth[1] - growth[0]) / 1024.0;
  std::fprintf(stderr, "\ngoal: %d contacts raise the peak at most %.0f MiB over %d: %.1f MiB -> %s\n", large,
               kMemoryGoalMiB, small, over, over <= kMemoryGoalMiB ? "met" : "NOT met");
  return 0;
}

int Run(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "memory") return RunMemory(argc, argv);
  const std::string machine = MachineSummary();  // before this program adds its own load
  const int n = argc > 1 ? std::atoi(argv[1]) : kGoalN;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 60;
  if (n <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: %s [N] [rounds]  (default: 3000 60)\n", argv[0]);
    return 2;
  }

  e2e::ServiceEnvOptions options;
  options.fixture.users = {{"u1", {e2e::Phone("p1", platform_sim::GenerateContacts(n, kSeed))}}};
  auto env = StartService(std::move(options));
  if (!env || !BackUp(*env, "u1", "p1")) return 1;
  const std::vector<std::string> id = env->Column("SELECT id FROM sync_histories");
  if (id.size() != 1) {
    std::fprintf(stderr, "expected one backup, found %zu\n", id.size());
    return 1;
  }

  const std::string d_path = "/history/d/" + id[0];
  RawHttpConnection conn(FindServicePort());
  const std::string d_request = GetRequest(d_path, "u1", "p1");
  const std::string latest_request = GetRequest("/history/latest", "u1", "p1");
  std::string body;
  size_t d_bytes = 0, latest_bytes = 0, sink = 0;
  // In-process, without HTTP: the same rows stepped through with every column
  // fetched (what SQLite alone costs), and written as the answer's JSON.
  const db::Sql rows_sql{"SELECT * FROM contact_infos WHERE user_id = ? AND sync_history_id = ? ORDER BY "
                         "sync_history_id, id",
                         {std::string("u1"), static_cast<int64_t>(std::stoll(id[0]))}};
  models::ContactInfo backup;
  backup.UserId = "u1";
  backup.SyncHistoryId = std::stoull(id[0]);
  const db::Query rows_query{db::Where(backup), "`sync_history_id`,`id`", -1};

  // The floor reads the service's own file with the service's own query.
  const std::vector<std::string> file = env->Column("SELECT file FROM pragma_database_list WHERE name = 'main'");
  db::Sql floor_sql;
  floor_sql.text = db::SelectSql(models::ContactInfo::kTable, rows_query, &floor_sql.args);
  std::string floor_error;
  std::unique_ptr<ReadFloor> floor =
      file.size() == 1 ? ReadFloor::Open(file[0], floor_sql.text, &floor_error) : nullptr;
  if (!floor) {
    std::fprintf(stderr, "the floor does not open: %s\n", floor_error.c_str());
    return 1;
  }
  // One buffer each, as the floor's: their room is kept from round to round,
  // so neither measures the allocator's growing of a string of megabytes.
  std::string json, floor_json;
  size_t floor_bytes = 0;

  Measure measures[] = {
      {"GET " + d_path, [&] {
         const bool ok = conn.Exchange(d_request, &body) == 200;
         d_bytes = body.size();
         return ok;
       }, {}},
      {"GET /history/latest", [&] {
         const bool ok = conn.Exchange(latest_request, &body) == 200;
         latest_bytes = body.size();
         return ok;
       }, {}},
      {"in-process: SQLite steps the rows, every column fetched", [&] {
         return env->db().Query(rows_sql, [&](const db::Row& row) {
           for (int i = 0; i < row.ColumnCount(); ++i) sink += row.IsText(i) ? row.TextView(i).size() : row.Int(i);
         }).ok();
       }, {}},
      {"in-process: the rows written as the answer's JSON", [&] {
         const bool ok = db::FindJsonArray<models::ContactInfo>(env->db(), rows_query, &json).ok();
         sink += json.size();
         return ok && json.size() == d_bytes;
       }, {}},
      {"floor: plain SQLite read, JSON text into one buffer", [&] {
         const bool ok = floor->Read("u1", std::stoll(id[0]), &floor_json);
         floor_bytes = floor_json.size();
         return ok;
       }, {}},
  };
  // Round by round, each operation once, so that all of them see the same
  // moments of a machine whose speed drifts; two rounds first, untimed.
  {
    QuietStdout quiet;  // the access log writes a line per request
    Stopwatch total;
    for (int round = -2; round < rounds && total.Seconds() < kMaxSeconds; ++round) {
      for (Measure& m : measures) {
        bool ok = false;
        const double s = TimeSeconds([&] { ok = m.run(); });
        if (!ok) {
          std::fprintf(stderr, "%s failed\n", m.name.c_str());
          return 1;
        }
        if (round >= 0) m.ms.push_back(s * 1000);
      }
    }
  }

  std::fprintf(stderr, "\nmachine at start: %s\n", machine.c_str());
  std::fprintf(stderr, "N=%d contacts in one backup; %zu rounds, each operation once a round; the requests over "
               "one kept-alive connection\n", n, measures[0].ms.size());
  std::fprintf(stderr, "%-58s %10s %8s %8s\n", "operation", "median_ms", "p90_ms", "min_ms");
  Figures figures[std::size(measures)];
  for (size_t i = 0; i < std::size(measures); ++i) {
    figures[i] = FiguresOf(measures[i].ms);
    std::fprintf(stderr, "%-58s %10.2f %8.2f %8.2f\n", measures[i].name.c_str(), figures[i].median_ms,
                 figures[i].p90_ms, figures[i].min_ms);
  }
  std::fprintf(stderr, "answers: %.1f KiB and %.1f KiB (checksum %zu)\n", d_bytes / 1024.0, latest_bytes / 1024.0,
               sink);
  std::fprintf(stderr, "floor's text: %.1f KiB\n", floor_bytes / 1024.0);
  std::fprintf(stderr, "GET /history/d/:id over SQLite alone: %.2fx\n", figures[0].median_ms / figures[2].median_ms);
  const double slower = std::max(figures[0].median_ms, figures[1].median_ms);
  std::fprintf(stderr, "GET /history/d/:id, /history/latest over the floor: %.2fx, %.2fx\n",
               figures[0].median_ms / figures[4].median_ms, figures[1].median_ms / figures[4].median_ms);
  std::fprintf(stderr, "\ngoal: the slower route within %.1fx the floor: %.2f ms / %.2f ms = %.2fx -> %s\n",
               kFloorGoal, slower, figures[4].median_ms, slower / figures[4].median_ms,
               slower <= kFloorGoal * figures[4].median_ms ? "met" : "NOT met");
  if (n == kGoalN) {
    const double got = figures[0].median_ms;
    std::fprintf(stderr, "\ngoal: GET /history/d/:id of %d contacts in about %.0f ms: %.2f ms -> %s\n", kGoalN,
                 kGoalMs, got, got <= kGoalMs * 1.2 ? "met" : "NOT met");
  }
  return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) { return bench::Run(argc, argv); }
