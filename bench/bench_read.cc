// Reading one backup: GET /history/d/:id and GET /history/latest of a backup
// of N contacts (rows read, times parsed, JSON written), timed end to end
// through the in-process server on one kept-alive connection.
// Usage: bench_read [N] [requests] (default 3000 contacts, 60 requests each).
// Results go to standard error.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/machine.h"
#include "bench/quiet_stdout.h"
#include "bench/raw_http.h"
#include "bench/service_port.h"
#include "bench/timing.h"
#include "models/contact_info.h"
#include "tests/e2e/service_env.h"
#include "tools/db/row_json.h"

namespace bench {
namespace {

constexpr uint64_t kSeed = 20240601;
constexpr int kGoalN = 3000;
constexpr double kGoalMs = 5.0;
constexpr double kMaxSecondsPerPath = 60;  // a slow build stops early, with fewer samples

struct Figures {
  double median_ms = 0;
  double p90_ms = 0;
  double min_ms = 0;
  size_t bytes = 0;
  int samples = 0;
};

// Times `requests` GETs of `path` (after two untimed ones) over `conn`;
// false when an answer is not 200.
bool Measure(RawHttpConnection& conn, const std::string& path, int requests, Figures* out) {
  std::vector<double> ms;
  QuietStdout quiet;  // the access log writes a line per request
  const std::string request = GetRequest(path, "u1", "p1");
  std::string body;
  Stopwatch total;
  for (int i = -2; i < requests && total.Seconds() < kMaxSecondsPerPath; ++i) {
    int status = 0;
    const double s = TimeSeconds([&] { status = conn.Exchange(request, &body); });
    if (status != 200) return false;
    out->bytes = body.size();
    if (i >= 0) ms.push_back(s * 1000);
  }
  std::sort(ms.begin(), ms.end());
  out->samples = static_cast<int>(ms.size());
  out->median_ms = Median(ms);
  out->p90_ms = ms.empty() ? 0 : ms[ms.size() * 9 / 10];
  out->min_ms = ms.empty() ? 0 : ms.front();
  return true;
}

int Run(int argc, char** argv) {
  const std::string machine = MachineSummary();  // before this program adds its own load
  const int n = argc > 1 ? std::atoi(argv[1]) : kGoalN;
  const int requests = argc > 2 ? std::atoi(argv[2]) : 60;
  if (n <= 0 || requests <= 0) {
    std::fprintf(stderr, "usage: %s [N] [requests]  (default: 3000 60)\n", argv[0]);
    return 2;
  }

  e2e::ServiceEnvOptions options;
  options.fixture.users = {{"u1", {e2e::Phone("p1", platform_sim::GenerateContacts(n, kSeed))}}};
  std::string error;
  auto env = e2e::ServiceEnv::Start(std::move(options), &error);
  if (!env) {
    std::fprintf(stderr, "service did not start: %s\n", error.c_str());
    return 1;
  }
  auto sync = env->Post("/autosync/sync", "", "u1", "p1");
  if (!sync || sync->status != 200) {
    std::fprintf(stderr, "POST /autosync/sync answered %d\n", sync ? sync->status : -1);
    return 1;
  }
  const std::vector<std::string> id = env->Column("SELECT id FROM sync_histories");
  if (id.size() != 1) {
    std::fprintf(stderr, "expected one backup, found %zu\n", id.size());
    return 1;
  }

  struct Path {
    std::string path;
    Figures figures;
  } paths[] = {{"/history/d/" + id[0], {}}, {"/history/latest", {}}};
  RawHttpConnection conn(FindServicePort());
  for (Path& p : paths) {
    if (!Measure(conn, p.path, requests, &p.figures)) {
      std::fprintf(stderr, "GET %s did not answer 200\n", p.path.c_str());
      return 1;
    }
  }

  // In-process, without HTTP: the same rows stepped through with every column
  // fetched (what SQLite alone costs), and written as the answer's JSON.
  const db::Sql rows_sql{"SELECT * FROM contact_infos WHERE user_id = ? AND sync_history_id = ? ORDER BY "
                         "sync_history_id, id",
                         {std::string("u1"), static_cast<int64_t>(std::stoll(id[0]))}};
  double sqlite_s = 0, json_s = 0;
  size_t sink = 0;
  bool ok = MedianSeconds(requests, [&] {
    return env->db().Query(rows_sql, [&](const db::Row& row) {
      for (int i = 0; i < row.ColumnCount(); ++i) sink += row.IsText(i) ? row.TextView(i).size() : row.Int(i);
    }).ok();
  }, &sqlite_s);
  ok = ok && MedianSeconds(requests, [&] {
    std::string json;
    models::ContactInfo cond;
    cond.UserId = "u1";
    cond.SyncHistoryId = std::stoull(id[0]);
    util::Status s = db::FindJsonArray<models::ContactInfo>(env->db(), db::Query{db::Where(cond), "id"}, &json);
    sink += json.size();
    return s.ok() && json.size() == paths[0].figures.bytes;
  }, &json_s);
  if (!ok) {
    std::fprintf(stderr, "the in-process reading failed\n");
    return 1;
  }

  std::fprintf(stderr, "\nmachine at start: %s\n", machine.c_str());
  std::fprintf(stderr, "N=%d contacts in one backup; times over one kept-alive connection\n", n);
  std::fprintf(stderr, "%-22s %8s %10s %8s %8s %10s\n", "path", "samples", "median_ms", "p90_ms", "min_ms",
               "body_KiB");
  for (const Path& p : paths) {
    std::fprintf(stderr, "%-22s %8d %10.2f %8.2f %8.2f %10.1f\n", p.path.c_str(), p.figures.samples,
                 p.figures.median_ms, p.figures.p90_ms, p.figures.min_ms, p.figures.bytes / 1024.0);
  }
  std::fprintf(stderr, "in-process, the same backup:\n");
  std::fprintf(stderr, "  SQLite: rows stepped, every column fetched  %8.2f ms\n", sqlite_s * 1000);
  std::fprintf(stderr, "  rows written as the answer's JSON            %8.2f ms\n", json_s * 1000);
  std::fprintf(stderr, "(checksum %zu)\n", sink);
  if (n == kGoalN) {
    const double got = paths[0].figures.median_ms;
    std::fprintf(stderr, "\ngoal: GET /history/d/:id of %d contacts in about %.0f ms: %.2f ms -> %s\n", kGoalN,
                 kGoalMs, got, got <= kGoalMs * 1.2 ? "met" : "NOT met");
  }
  return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) { return bench::Run(argc, argv); }
