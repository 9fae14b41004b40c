// The history and export requests, and a 10,000-contact backup, on a small
// database and on one holding a million more stored contacts (other users'
// backups and older backups of the same user), so a query that reads every
// row shows up as a ratio. Usage: bench_scale [--reps=R] [--more=N]
// (default 21 runs of each request, 1000000 more contacts). Results go to
// standard error.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/machine.h"
#include "bench/raw_sqlite.h"
#include "bench/service_start.h"
#include "bench/timing.h"
#include "models/sync_status.h"
#include "models/time.h"
#include "tests/e2e/service_env.h"

namespace bench {
namespace {

constexpr int kBackupContacts = 3000;   // the read backup (u1's phone p1)
constexpr int kDeviceContacts = 10;     // the deleted device (u1's phone p2)
constexpr int kBigBackup = 10000;       // the timed backup (u2's phone p3)
constexpr int kExportIds = 100;
constexpr int kMaxBackupReps = 5;       // each adds kBigBackup rows
constexpr int kOtherUserContacts = 1000;  // per backup; two backups per other user
constexpr double kOwnShare = 0.3;       // of the added contacts: older backups of u1's p1
constexpr double kGoalRatio = 2.0;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

bool Expect(bool ok, const char* what) {
  if (!ok) std::fprintf(stderr, "wrong answer: %s\n", what);
  return ok;
}

bool Answered(const httplib::Result& r, const char* what, int status = 200) {
  if (r && r->status == status) return true;
  std::fprintf(stderr, "%s answered %d\n", what, r ? r->status : -1);
  return false;
}

std::string DaysAgo(int days) {
  return models::Time::Now().Add(-static_cast<int64_t>(days) * models::kDayNanos).DbText();
}

// Adds `more` contacts to the database file at `path` in one transaction,
// each backup one history row and one INSERT … SELECT of its contacts:
// older backups of u1's phone p1 (a share of them), the rest backups of
// other users, each of whom also has a setting.
bool Fill(const std::string& path, int64_t more, std::string* error) {
  RawSqlite db(path);
  db.Exec("PRAGMA cache_size=-262144; BEGIN");
  RawStatement history(db,
                       "INSERT INTO sync_histories (createdAt,updatedAt,deletedAt,user_id,device_id,count) "
                       "VALUES (?1,?1,NULL,?2,?3,?4)");
  RawStatement contacts(db,
                        "WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < ?1) "
                        "INSERT INTO contact_infos (createdAt,updatedAt,deletedAt,user_id,device_id,"
                        "sync_history_id,native_id,name,phones) "
                        "SELECT ?2,?2,NULL,?3,?4,?5,'n' || n,'Contact ' || n,"
                        "'{\"+86 138' || printf('%08d', n) || '\"}' FROM seq");
  RawStatement setting(db,
                       "INSERT INTO sync_statuses (createdAt,updatedAt,deletedAt,user_id,device_id,enable,"
                       "duration,status_type) VALUES (?1,?1,NULL,?2,?3,0,?4,'空闲中')");
  auto backup = [&](const std::string& user, const std::string& device, int64_t n, int days_ago) {
    const std::string at = DaysAgo(days_ago);
    return history.Run({at, user, device, n}) &&
           contacts.Run({n, at, user, device, db.LastInsertId()});
  };
  const int64_t own = static_cast<int64_t>(more * kOwnShare) / kBackupContacts;
  for (int64_t i = 0; i < own; ++i) backup("u1", "p1", kBackupContacts, static_cast<int>(3 * (own - i)));
  const int64_t others = (more - own * kBackupContacts) / (2 * kOtherUserContacts);
  for (int64_t u = 0; u < others; ++u) {
    const std::string user = "o" + std::to_string(u);
    backup(user, "d1", kOtherUserContacts, static_cast<int>(u % 365) + 40);
    backup(user, "d1", kOtherUserContacts, static_cast<int>(u % 30));
    setting.Run({DaysAgo(40), user, "d1", 15 * models::kDayNanos});
  }
  db.Exec("COMMIT");
  *error = db.error();
  return db.ok();
}

struct Operation {
  std::string name;
  int reps = 0;
  std::function<bool()> before;  // untimed set-up of each run; may be empty
  std::function<bool()> run;     // the timed request; false on a wrong answer
};

// Medians in seconds, one per operation, on a fresh service whose database
// holds `more` added contacts. False (with the reason printed) on failure.
bool Measure(int64_t more, int reps, std::vector<std::string>* names, std::vector<double>* medians) {
  e2e::ServiceEnvOptions options;
  options.fixture.users = {
      {"u1",
       {e2e::Phone("p1", platform_sim::GenerateContacts(kBackupContacts, 11)),
        e2e::Phone("p2", platform_sim::GenerateContacts(kDeviceContacts, 12, "s"))}},
      {"u2", {e2e::Phone("p3", platform_sim::GenerateContacts(kBigBackup, 13, "b"))}},
  };
  auto env = StartService(std::move(options));
  if (!env) return false;
  if (more > 0) {
    std::string error;
    const std::string path = env->Column("SELECT file FROM pragma_database_list WHERE name = 'main'").at(0);
    const double fill_s = TimeSeconds([&] { Fill(path, more, &error); });
    if (!error.empty()) {
      std::fprintf(stderr, "filling the database failed: %s\n", error.c_str());
      return false;
    }
    std::fprintf(stderr, "added %s contacts in %.1f s\n",
                 env->Column("SELECT count(*) FROM contact_infos").at(0).c_str(), fill_s);
  }

  // The newest backup of u1: the one the reads find.
  if (!Answered(env->Post("/autosync/sync", "", "u1", "p1"), "POST /autosync/sync")) return false;
  const std::string history = env->Column("SELECT max(id) FROM sync_histories WHERE user_id = 'u1'").at(0);
  nlohmann::json ids = nlohmann::json::array();
  for (const std::string& id : env->Column("SELECT id FROM contact_infos WHERE sync_history_id = " + history +
                                           " ORDER BY id LIMIT " + std::to_string(kExportIds))) {
    ids.push_back(std::stoull(id));
  }
  const std::string export_body = nlohmann::json{{"type", "vcard"}, {"contactIds", ids}}.dump();
  const std::string contact_key = "\"nativeId\"";
  const size_t page_items = std::min<size_t>(
      10, std::stoull(env->Column("SELECT count(*) FROM sync_histories WHERE user_id = 'u1'").at(0)));

  const std::vector<Operation> ops = {
      {"GET /history/times", reps, {}, [&] { return Answered(env->Get("/history/times", "u1", "p1"), "times"); }},
      {"GET /history/list", reps, {},
       [&] {
         auto r = env->Get("/history/list", "u1", "p1");
         return Answered(r, "list") && Expect(Count(r->body, "\"count\"") == page_items, "list items");
       }},
      {"GET /history/latest (3,000)", reps, {},
       [&] {
         auto r = env->Get("/history/latest", "u1", "p1");
         return Answered(r, "latest") && Expect(Count(r->body, contact_key) == kBackupContacts, "latest contacts");
       }},
      {"GET /history/d/:id (3,000)", reps, {},
       [&] {
         auto r = env->Get("/history/d/" + history, "u1", "p1");
         return Answered(r, "d/:id") && Expect(Count(r->body, contact_key) == kBackupContacts, "backup contacts");
       }},
      {"POST /export-import/export (100)", reps, {},
       [&] {
         auto r = env->Post("/export-import/export", export_body, "u1", "p1");
         return Answered(r, "export") && Expect(Count(r->body, "BEGIN:VCARD") == kExportIds, "exported cards");
       }},
      {"DELETE /history/all (10)", reps,
       [&] { return Answered(env->Post("/autosync/sync", "", "u1", "p2"), "POST /autosync/sync"); },
       [&] { return Answered(env->Delete("/history/all", "u1", "p2"), "DELETE /history/all"); }},
      {"POST /autosync/sync (10,000)", std::min(reps, kMaxBackupReps), {},
       [&] { return Answered(env->Post("/autosync/sync", "", "u2", "p3"), "POST /autosync/sync"); }},
  };
  for (const Operation& op : ops) {
    // One untimed run first, so every figure finds warm connections.
    if ((op.before && !op.before()) || !op.run()) return false;
    std::vector<double> times;
    for (int i = 0; i < op.reps; ++i) {
      if (op.before && !op.before()) return false;
      Stopwatch watch;
      if (!op.run()) return false;
      times.push_back(watch.Seconds());
    }
    names->push_back(op.name);
    medians->push_back(Median(std::move(times)));
  }
  return true;
}

int Run(int argc, char** argv) {
  const std::string machine = MachineSummary();  // before this program adds its own load
  int reps = 21;
  int64_t more = 1000000;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--reps=", 0) == 0) reps = std::atoi(arg.c_str() + 7);
    else if (arg.rfind("--more=", 0) == 0) more = std::atoll(arg.c_str() + 7);
    else reps = 0;
    if (reps <= 0 || more <= 0) {
      std::fprintf(stderr, "usage: %s [--reps=R] [--more=N]  (default 21 runs, 1000000 more contacts)\n", argv[0]);
      return 2;
    }
  }

  std::vector<std::string> names;
  std::vector<double> small, big;
  if (!Measure(0, reps, &names, &small)) return 1;
  names.clear();
  if (!Measure(more, reps, &names, &big)) return 1;

  std::fprintf(stderr, "\nmachine at start: %s\n", machine.c_str());
  std::fprintf(stderr, "medians of %d runs (backups: %d) in ms; big = small + %lld stored contacts\n", reps,
               std::min(reps, kMaxBackupReps), static_cast<long long>(more));
  std::fprintf(stderr, "%-34s %10s %10s %7s\n", "operation", "small_ms", "big_ms", "ratio");
  std::vector<std::string> missed;
  for (size_t i = 0; i < names.size(); ++i) {
    const double ratio = big[i] / small[i];
    std::fprintf(stderr, "%-34s %10.2f %10.2f %7.2f\n", names[i].c_str(), small[i] * 1e3, big[i] * 1e3, ratio);
    if (ratio > kGoalRatio) missed.push_back(names[i]);
  }
  std::fprintf(stderr, "\ngoal: every operation within %.0fx of its small-database time -> %s\n", kGoalRatio,
               missed.empty() ? "met" : "NOT met");
  for (const std::string& name : missed) std::fprintf(stderr, "  not met: %s\n", name.c_str());
  return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) { return bench::Run(argc, argv); }
