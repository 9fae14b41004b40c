// Reading one backup: GET /history/d/:id and GET /history/latest of a backup
// of N contacts (rows read, times parsed, JSON written), timed end to end
// through the in-process server on one kept-alive connection, beside the
// same rows read in-process: stepped through SQLite alone, and written as
// the answer's JSON. Usage: bench_read [N] [rounds] (default 3000 contacts,
// 60 rounds). Results go to standard error.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "bench/machine.h"
#include "bench/quiet_stdout.h"
#include "bench/raw_http.h"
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

int Run(int argc, char** argv) {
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
         std::string json;
         const bool ok = db::FindJsonArray<models::ContactInfo>(env->db(), rows_query, &json).ok();
         sink += json.size();
         return ok && json.size() == d_bytes;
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
  std::fprintf(stderr, "GET /history/d/:id over SQLite alone: %.2fx\n", figures[0].median_ms / figures[2].median_ms);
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
