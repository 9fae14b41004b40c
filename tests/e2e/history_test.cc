// The backup history API over real HTTP: listing page by page with sort and
// filters, this month's count, reading backups and deleting a device's data.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/context.h"
#include "models/contact_info.h"
#include "models/json_text.h"
#include "models/sync_history.h"
#include "models/sync_status.h"
#include "tests/e2e/service_env.h"
#include "tools/db/helpers.h"

namespace e2e {
namespace {

using nlohmann::json;

// u1 has the phone p1 (with a name) and p2 (name empty, so its model is
// shown); u2 has q1.
ServiceEnvOptions TwoUsers() {
  ServiceEnvOptions o;
  platform_sim::DeviceConfig p2 = Phone("p2", {});
  p2.name = "";
  o.fixture.users = {{"u1", {Phone("p1", {}), p2}}, {"u2", {Phone("q1", {})}}};
  return o;
}

std::unique_ptr<ServiceEnv> StartEnv(ServiceEnvOptions o = TwoUsers()) {
  std::string error;
  auto env = ServiceEnv::Start(std::move(o), &error);
  EXPECT_TRUE(env) << error;
  return env;
}

uint64_t AddHistory(db::Database& db, const std::string& uid, const std::string& device, uint64_t count,
                    models::Time at = models::Time::Now()) {
  models::SyncHistory h;
  h.UserId = uid;
  h.DeviceId = device;
  h.Count = count;
  h.CreatedAt = at;
  h.UpdatedAt = at;
  util::Status s = db::Create(db, &h);
  EXPECT_TRUE(s.ok()) << s.message();
  return h.ID;
}

uint64_t AddContact(db::Database& db, const std::string& uid, const std::string& device, uint64_t history,
                    const std::string& name, std::vector<std::string> phones) {
  models::ContactInfo c;
  c.UserId = uid;
  c.DeviceId = device;
  c.SyncHistoryId = history;
  c.NativeId = "n-" + name;
  c.Name = name;
  c.Phones.items = std::move(phones);
  util::Status s = db::Create(db, &c);
  EXPECT_TRUE(s.ok()) << s.message();
  return c.ID;
}

void AddStatus(db::Database& db, const std::string& uid, const std::string& device) {
  models::SyncStatus st;
  st.UserId = uid;
  st.DeviceId = device;
  st.Duration = models::kDayNanos;
  util::Status s = db::Create(db, &st);
  EXPECT_TRUE(s.ok()) << s.message();
}

json ParseBody(const httplib::Result& r) {
  json j = json::parse(r->body, nullptr, /*allow_exceptions=*/false);
  EXPECT_FALSE(j.is_discarded()) << r->body;
  return j;
}

// The "count" of every item of a page, in order.
std::vector<uint64_t> Counts(const json& page) {
  std::vector<uint64_t> out;
  for (const auto& item : page["items"]) out.push_back(item["count"].get<uint64_t>());
  return out;
}

std::vector<uint64_t> Range(uint64_t from, uint64_t to, int step) {
  std::vector<uint64_t> out;
  for (int64_t i = static_cast<int64_t>(from);; i += step) {
    out.push_back(static_cast<uint64_t>(i));
    if (i == static_cast<int64_t>(to)) break;
  }
  return out;
}

// ---------------------------------------------------------------------------
// GET /history/list

// u1 has 25 backups with the counts 1..25 in the order stored: odd counts
// from p1, even counts from p2. u2 has 5 backups with the counts 1..5, stored
// in between, so that a leak shows up in any filter on "count".
class HistoryList : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    env_ = StartEnv().release();
    ASSERT_TRUE(env_);
    for (uint64_t i = 1; i <= 25; ++i) {
      AddHistory(env_->db(), "u1", i % 2 ? "p1" : "p2", i);
      if (i <= 5) AddHistory(env_->db(), "u2", "q1", i);
    }
  }
  static void TearDownTestSuite() {
    delete env_;
    env_ = nullptr;
  }

  // GET /history/list as u1 from p1; the answer must be a 200 page.
  json List(const std::string& query) {
    auto r = env_->client().Get("/history/list" + query,
                                httplib::Headers{{"X-Qc-User-Id", "u1"}, {"X-Qc-Device-Id", "p1"}});
    EXPECT_TRUE(r);
    if (!r) return json();
    EXPECT_EQ(r->status, 200) << query;
    return r->status == 200 ? ParseBody(r) : json();
  }
  int Status(const std::string& query) {
    auto r = env_->Get("/history/list" + query, "u1", "p1");
    return r ? r->status : -1;
  }

  static ServiceEnv* env_;
};
ServiceEnv* HistoryList::env_ = nullptr;

struct PageCase {
  std::string query;
  int64_t page, size, max_page, total_pages;
  bool first, last;
  std::vector<uint64_t> counts;  // the items, newest first unless sorted
};

TEST_F(HistoryList, PageFigures) {
  const std::vector<PageCase> cases = {
      {"", 0, 10, 2, 3, true, false, Range(25, 16, -1)},
      {"?page=1", 1, 10, 2, 3, false, false, Range(15, 6, -1)},
      {"?page=2", 2, 10, 2, 3, false, true, Range(5, 1, -1)},
      {"?page=3", 3, 10, 2, 3, false, true, {}},
      {"?size=0", 0, 10, 2, 3, true, false, Range(25, 16, -1)},
      {"?size=abc", 0, 10, 2, 3, true, false, Range(25, 16, -1)},
      {"?size=-4", 0, 10, 2, 3, true, false, Range(25, 16, -1)},
      {"?page=abc&size=5", 0, 5, 4, 5, true, false, Range(25, 21, -1)},
      {"?page=-1", 0, 10, 2, 3, true, false, Range(25, 16, -1)},
      {"?size=25", 0, 25, 0, 1, true, true, Range(25, 1, -1)},
      {"?size=100", 0, 100, 0, 1, true, true, Range(25, 1, -1)},
      {"?page=3&size=7", 3, 7, 3, 4, false, true, Range(4, 1, -1)},
      {"?page=1&size=24", 1, 24, 1, 2, false, true, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    json p = List(c.query);
    ASSERT_TRUE(p.is_object());
    EXPECT_EQ(p["page"], c.page);
    EXPECT_EQ(p["size"], c.size);
    EXPECT_EQ(p["total"], 25);
    EXPECT_EQ(p["total_pages"], c.total_pages);
    EXPECT_EQ(p["max_page"], c.max_page);
    EXPECT_EQ(p["first"], c.first);
    EXPECT_EQ(p["last"], c.last);
    EXPECT_EQ(p["visible"], c.counts.size());
    EXPECT_EQ(Counts(p), c.counts);
    EXPECT_FALSE(p.contains("error"));
    EXPECT_FALSE(p.contains("error_message"));
  }
}

TEST_F(HistoryList, KeysInOrderAndItemsWithDeviceModels) {
  json p = List("?size=2");
  // The keys in the order clients have always seen them.
  auto r = env_->Get("/history/list?size=2", "u1", "p1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
  size_t at = 0;
  for (const char* key : {"\"items\"", "\"page\"", "\"size\"", "\"max_page\"", "\"total_pages\"", "\"total\"",
                          "\"last\"", "\"first\"", "\"visible\""}) {
    size_t found = r->body.find(std::string(key) + ":", at);
    ASSERT_NE(found, std::string::npos) << key << " in " << r->body;
    at = found;
  }
  ASSERT_EQ(p["items"].size(), 2u);
  // Newest first: 25 from p1 (named), 24 from p2 (no name: the model).
  EXPECT_EQ(p["items"][0]["userId"], "u1");
  EXPECT_EQ(p["items"][0]["deviceId"], "p1");
  EXPECT_EQ(p["items"][0]["deviceModel"], "phone p1");
  EXPECT_EQ(p["items"][1]["deviceId"], "p2");
  EXPECT_EQ(p["items"][1]["deviceModel"], "model p2");
}

TEST(HistoryListEmpty, NoBackupsGiveAnEmptyFirstAndLastPage) {
  auto env = StartEnv();
  ASSERT_TRUE(env);
  AddHistory(env->db(), "u2", "q1", 3);  // someone else's
  auto r = env->Get("/history/list", "u1", "p1");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  json p = ParseBody(r);
  EXPECT_EQ(p["items"], json::array());
  EXPECT_EQ(p["page"], 0);
  EXPECT_EQ(p["size"], 10);
  EXPECT_EQ(p["total"], 0);
  EXPECT_EQ(p["total_pages"], 0);
  EXPECT_EQ(p["max_page"], 0);
  EXPECT_EQ(p["first"], true);
  EXPECT_EQ(p["last"], true);
  EXPECT_EQ(p["visible"], 0);
}

struct SortCase {
  std::string query;
  std::vector<uint64_t> counts;
};

TEST_F(HistoryList, SortAndOrder) {
  const std::vector<SortCase> cases = {
      {"?sort=count", Range(1, 10, 1)},
      {"?sort=-count", Range(25, 16, -1)},
      {"?sort=count&order=desc", Range(25, 16, -1)},
      {"?sort=count&order=DeSc", Range(25, 16, -1)},
      {"?sort=count&order=asc", Range(1, 10, 1)},
      {"?sort=count&order=sideways", Range(1, 10, 1)},
      {"?sort=id", Range(1, 10, 1)},
      // Without a sort the list's own order (newest first) stands.
      {"?order=asc", Range(25, 16, -1)},
      // p1 holds the odd counts, p2 the even ones.
      {"?sort=device_id,-count", {25, 23, 21, 19, 17, 15, 13, 11, 9, 7}},
      {"?sort=-device_id,count", {2, 4, 6, 8, 10, 12, 14, 16, 18, 20}},
      {"?sort=device_id,-count&page=1", {5, 3, 1, 24, 22, 20, 18, 16, 14, 12}},
      {"?sort=device_id,count&order=desc", Range(24, 6, -2)},
      // Empty names are skipped.
      {"?sort=,count,", Range(1, 10, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(Counts(List(c.query)), c.counts);
  }
}

TEST_F(HistoryList, UnknownSortColumnIsRefused) {
  for (const char* q : {"?sort=nope", "?sort=count;DROP%20TABLE%20sync_histories", "?sort=count%20DESC--",
                        "?sort=(SELECT%201)"}) {
    EXPECT_EQ(Status(q), 400) << q;
  }
  EXPECT_EQ(List("")["total"], 25);
}

struct FilterCase {
  std::string filters;  // the JSON text, URL-encoded by the test
  std::vector<uint64_t> counts;
};

std::string Filters(const std::string& json_text) {
  return "?size=100&filters=" + httplib::detail::encode_query_param(json_text);
}

TEST_F(HistoryList, Filters) {
  const std::vector<FilterCase> cases = {
      {R"(["count", 5])", {5}},
      {R"(["count", "=", 5])", {5}},
      {R"(["count", "!=", 5])", {25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 4, 3, 2, 1}},
      {R"(["count", ">", 22])", {25, 24, 23}},
      {R"(["count", "<=", 2])", {2, 1}},
      {R"(["count", "between", [3, 5]])", {5, 4, 3}},
      {R"(["count", "in", [1, 2, 30]])", {2, 1}},
      {R"(["count", "not in", [3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23]])",
       {25, 24, 2, 1}},
      {R"(["device_id", "like", "P2"])", Range(24, 2, -2)},
      {R"(["device_id", "not like", "2"])", Range(25, 1, -2)},
      {R"(["device_id", "like", "%"])", {}},  // "%" is a literal, not a wildcard
      {R"(["deletedAt", null])", Range(25, 1, -1)},
      {R"(["deletedAt", "is not", "NULL"])", {}},
      // Groups and connectors; no connector means OR.
      {R"([["count", 1], ["count", 2]])", {2, 1}},
      {R"([["count", ">", 10], ["and"], ["count", "<", 13]])", {12, 11}},
      {R"([["count", ">", 10], ["AND"], ["count", "<", 13], ["or"]])", {12, 11}},
      {R"([["device_id", "p1"], ["and"], [["count", 1], ["or"], ["count", 2], ["count", 25]]])", {25, 1}},
      // OR groups must stay inside the caller's rows: u2's counts 1..5 never
      // come back, whatever the filter says about user_id.
      {R"([["count", "<", 3], ["or"], ["count", ">", 23]])", {25, 24, 2, 1}},
      {R"([["user_id", "u2"], ["or"], ["count", 1]])", {1}},
      {R"(["user_id", "u2"])", {}},
      {R"(["device_id,user_id", "u2"])", {}},
      {R"(["device_id,user_id", "q1"])", {}},
      {R"([["user_id", "!=", "u1"], ["or"], ["user_id", "u1"], ["and"], ["count", 3]])", {3}},
      // Values are bound, never statement text.
      {R"(["user_id", "' OR '1'='1"])", {}},
      {R"(["device_id", "p1' OR 1=1 --"])", {}},
      {R"(["count", "in", ["1) OR (1=1"]])", {}},
      // Not a JSON array, or an empty one: no filter.
      {R"(garbage)", Range(25, 1, -1)},
      {R"({"count": 5})", Range(25, 1, -1)},
      {R"([])", Range(25, 1, -1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filters);
    json p = List(Filters(c.filters));
    EXPECT_EQ(Counts(p), c.counts);
    EXPECT_EQ(p["total"], c.counts.size());
  }
}

TEST_F(HistoryList, RefusedFiltersAnswer400AndChangeNothing) {
  const std::vector<std::string> refused = {
      R"(["nope", 1])",                                    // not a column: never read as a text
      R"(["'u1'", "u1"])",                                 // quotes stripped: no such column either
      R"(["count) OR (1=1", 1])",                          // stripped to "countOR11"
      R"(["count", "= 1 OR 1=1 --", 1])",                  // not an operator
      R"(["count", "; DROP TABLE sync_histories", 1])",    //
      R"([["count", 1], ["or 1=1"], ["count", 2]])",       // not a connector
      R"([["count", 1], ["and"], ["or"], ["count", 2]])",  // two connectors in a row
      R"j(["count", "in", "(1,2)"])j",                     // IN needs an array
      R"(["count", "between", [1]])",                      // BETWEEN needs two values
      R"(["count", "=", {"a": 1}])",                       //
      R"([["count", 1], []])",                             // an empty element
  };
  for (const auto& f : refused) {
    EXPECT_EQ(Status(Filters(f)), 400) << f;
  }
  EXPECT_EQ(env_->Column("SELECT count(*) FROM sync_histories"), std::vector<std::string>{"30"});
  EXPECT_EQ(List("")["total"], 25);
}

// ---------------------------------------------------------------------------
// GET /history/times

// Sets TZ for the whole process (the service runs in it) and restores it.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

// The first instant of this month in the local zone, computed from the
// calendar text rather than with the service's own code.
models::Time LocalMonthStart() {
  time_t now = time(nullptr);
  struct tm tm {};
  localtime_r(&now, &tm);
  char text[64];
  strftime(text, sizeof text, "%Y-%m-01 00:00:00", &tm);
  long off = tm.tm_gmtoff;
  char zone[48];
  snprintf(zone, sizeof zone, "%c%02ld:%02ld", off < 0 ? '-' : '+', std::labs(off) / 3600, std::labs(off) % 3600 / 60);
  auto t = models::Time::ParseDbText(std::string(text) + zone);
  EXPECT_TRUE(t.has_value());
  return t.value_or(models::Time());
}

TEST(HistoryTimes, CountsThisLocalMonthOnly) {
  // A fixed zone eight hours east of UTC (no zone files needed): the local
  // month begins at 16:00 UTC of the day before, so a count that used UTC
  // would miss the first row.
  ScopedTimeZone tz("CST-8");
  auto env = StartEnv();
  ASSERT_TRUE(env);
  models::Time start = LocalMonthStart();
  ASSERT_EQ(start.DbText().substr(8, 17), "01 00:00:00+08:00") << start.DbText();
  models::Time before = models::Time::FromUnixNanos(start.UnixNanos() - 1);
  models::Time last_month = models::Time::FromUnixNanos(start.UnixNanos() - 10LL * models::kDayNanos);

  AddHistory(env->db(), "u1", "p1", 1, start);        // counted
  AddHistory(env->db(), "u1", "p1", 1, before);       // last month
  AddHistory(env->db(), "u1", "p2", 1);               // now, another device of u1: counted
  AddHistory(env->db(), "u2", "q1", 1);               // another user
  AddHistory(env->db(), "u2", "q1", 1, last_month);   //
  AddHistory(env->db(), "u3", "x", 1, before);        // only last month
  AddHistory(env->db(), "u3", "x", 1, last_month);    //

  struct Case {
    std::string uid;
    int count;
  };
  for (const Case& c : std::vector<Case>{{"u1", 2}, {"u2", 1}, {"u3", 0}, {"nobody", 0}}) {
    auto r = env->Get("/history/times", c.uid, "p1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << c.uid;
    EXPECT_EQ(r->body, "{\"count\":" + std::to_string(c.count) + "}") << c.uid;
  }
}

// ---------------------------------------------------------------------------
// Database errors

TEST(HistoryDatabaseError, FailuresAreNotReportedAsSuccess) {
  auto env = StartEnv();
  ASSERT_TRUE(env);
  AddHistory(env->db(), "u1", "p1", 1);
  ASSERT_TRUE(env->db().Exec(db::Sql{"DROP TABLE sync_histories", {}}).ok());

  auto r = env->Get("/history/times", "u1", "p1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "");

  r = env->Get("/history/latest", "u1", "p1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "");

  // The list keeps answering a page, without items.
  r = env->Get("/history/list", "u1", "p1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  json p = ParseBody(r);
  EXPECT_EQ(p["items"], json::array());
  EXPECT_EQ(p["total"], 0);

  r = env->Delete("/history/all", "u1", "p1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);

  ASSERT_TRUE(env->db().Exec(db::Sql{"DROP TABLE contact_infos", {}}).ok());
  r = env->Get("/history/d/1", "u1", "p1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "");
}

// ---------------------------------------------------------------------------
// Stored times the reader refuses

// A time written straight into the database file, over one column of the
// newest backup or of its contact. The service never writes these, but a
// database restored from elsewhere or edited by hand can hold them.
struct UnreadableCase {
  const char* table;
  const char* column;
  const char* text;
};

// Every route that reads stored backups gives one behaviour for such a row:
// the route that reads it answers 400 with the reader's error in its
// access-log line; a route that reads other rows or columns answers as
// usual. No page comes back shorter than its total.
TEST(HistoryUnreadableTime, EveryReadingRouteAnswersTheSame) {
  const UnreadableCase cases[] = {
      {"sync_histories", "updatedAt", "2300-01-01 00:00:00+00:00"},  // past what the reader holds (2262)
      {"sync_histories", "updatedAt", "2016-12-31 23:59:60+00:00"},  // a leap second
      {"sync_histories", "updatedAt", "2026-03-01 10:00:00+08:60"},  // offset minutes of 60
      {"sync_histories", "createdAt", "2300-01-01 00:00:00+00:00"},
      {"sync_histories", "deletedAt", "2016-12-31 23:59:60+00:00"},
      {"contact_infos", "createdAt", "2300-01-01 00:00:00+00:00"},
      {"contact_infos", "updatedAt", "2016-12-31 23:59:60+00:00"},
      {"contact_infos", "updatedAt", "2026-03-01 10:00:00+08:60"},
  };
  auto env = StartEnv();
  ASSERT_TRUE(env);
  const models::Time now = models::Time::Now();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const UnreadableCase& c = cases[i];
    const bool in_backup = std::string(c.table) == "sync_histories";
    SCOPED_TRACE(std::string(c.table) + "." + c.column + " = " + c.text);
    // Three backups of one contact each, a day apart; the newest gets the time.
    const std::string uid = "t" + std::to_string(i);
    std::vector<uint64_t> backups, contacts;
    for (int64_t age = 3; age >= 1; --age) {
      backups.push_back(AddHistory(env->db(), uid, "p1", 1, now.Add(-age * models::kDayNanos)));
      contacts.push_back(AddContact(env->db(), uid, "p1", backups.back(), "c" + std::to_string(age), {"1"}));
    }
    AddStatus(env->db(), uid, "p1");
    const uint64_t bad_id = in_backup ? backups.back() : contacts.back();
    ASSERT_TRUE(env->db()
                    .Exec(db::Sql{std::string("UPDATE ") + c.table + " SET " + c.column + " = ? WHERE id = ?",
                                  {std::string(c.text), static_cast<int64_t>(bad_id)}})
                    .ok());
    const std::string newest = std::to_string(backups.back());
    // As the access log writes it: quotes escaped.
    const std::string scan_error = std::string("Error #01: sql: Scan error on column \\\"") + c.column +
                                   "\\\": unsupported time text " + c.text;

    testing::internal::CaptureStdout();  // the access log
    struct Route {
      std::string path;
      int status;
    };
    // The routes that read the row refuse; the others answer.
    const std::vector<Route> routes = {
        {"/history/list", in_backup ? 400 : 200},
        {"/history/latest", 400},
        {"/history/d/" + newest, in_backup ? 200 : 400},
        {"/history/d/0", in_backup ? 200 : 400},
        {"/history/d/" + std::to_string(backups.front()), 200},
        {"/history/list?sort=id&size=2", 200},  // a page without the row
        {"/history/times", 200},                // counts by the stored text
    };
    for (const Route& route : routes) {
      auto r = env->Get(route.path, uid, "p1");
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, route.status) << route.path << ": " << r->body;
      if (r->status != 200) {
        EXPECT_EQ(r->body, "") << route.path;
        continue;
      }
      if (route.path.rfind("/history/list", 0) == 0) {
        json p = ParseBody(r);
        EXPECT_EQ(p["total"], 3) << route.path;
        EXPECT_EQ(p["visible"], p["items"].size()) << route.path;
        EXPECT_EQ(p["items"].size(), route.path == "/history/list" ? 3u : 2u) << route.path;
      }
    }
    // The export reads only names and numbers.
    auto r = env->Post("/export-import/export", json{{"type", "vcard"}, {"contactIds", {contacts.back()}}}.dump(),
                       uid, "p1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:c1\r\nTEL:1\r\nEND:VCARD\r\n");
    const std::string log = testing::internal::GetCapturedStdout();
    for (const Route& route : routes) {
      if (route.status == 200) continue;
      EXPECT_NE(log.find("\"" + route.path + "\" | " + scan_error), std::string::npos)
          << route.path << " in\n" << log;
    }

    // The setting's answer shows the newest backup whose time reads: the
    // time the scheduled sync counts its interval from.
    r = env->Get("/autosync/status", uid, "p1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    const bool newest_unreadable = in_backup && std::string(c.column) == "updatedAt";
    EXPECT_EQ(ParseBody(r)["LatestSyncTime"], now.Add((newest_unreadable ? -2 : -1) * models::kDayNanos).Rfc3339());
  }
}

// ---------------------------------------------------------------------------
// GET /history/latest and /history/d/:id

std::vector<std::string> Names(const json& contacts) {
  std::vector<std::string> out;
  for (const auto& c : contacts) out.push_back(c["name"].get<std::string>());
  return out;
}

TEST(HistoryLatest, EmptyThenNewestBackupWithDeviceModels) {
  auto env = StartEnv();
  ASSERT_TRUE(env);
  auto r = env->Get("/history/latest", "u1", "p1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "[]");

  uint64_t old = AddHistory(env->db(), "u1", "p1", 1);
  AddContact(env->db(), "u1", "p1", old, "old", {"1"});
  uint64_t h1 = AddHistory(env->db(), "u1", "p1", 2);
  AddContact(env->db(), "u1", "p1", h1, "张三", {"138 0000 0000", "+86 10 1234"});
  AddContact(env->db(), "u1", "p1", h1, "Bob", {});
  // Another user's contact under the same backup id is not u1's.
  AddContact(env->db(), "u2", "q1", h1, "stranger", {"9"});
  AddHistory(env->db(), "u2", "q1", 1);  // a newer backup, of u2

  r = env->Get("/history/latest", "u1", "p2");  // any device of the user
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  json got = ParseBody(r);
  ASSERT_EQ(got.size(), 2u) << r->body;
  EXPECT_EQ(Names(got), (std::vector<std::string>{"张三", "Bob"}));
  EXPECT_EQ(got[0]["phones"], json({"138 0000 0000", "+86 10 1234"}));
  EXPECT_EQ(got[1]["phones"], json::array());
  EXPECT_EQ(got[0]["syncHistoryId"], h1);
  EXPECT_EQ(got[0]["userId"], "u1");
  EXPECT_EQ(got[0]["deviceId"], "p1");
  EXPECT_EQ(got[0]["nativeId"], "n-张三");
  EXPECT_EQ(got[0]["deviceModel"], "phone p1");

  // A newer backup from the phone without a name shows its model.
  uint64_t h2 = AddHistory(env->db(), "u1", "p2", 1);
  AddContact(env->db(), "u1", "p2", h2, "Carol", {"5"});
  r = env->Get("/history/latest", "u1", "p1");
  ASSERT_TRUE(r);
  got = ParseBody(r);
  ASSERT_EQ(got.size(), 1u) << r->body;
  EXPECT_EQ(got[0]["name"], "Carol");
  EXPECT_EQ(got[0]["deviceModel"], "model p2");
}

TEST(HistoryDataById, ReadsOneBackupOfTheCaller) {
  auto env = StartEnv();
  ASSERT_TRUE(env);
  uint64_t h1 = AddHistory(env->db(), "u1", "p1", 2);
  AddContact(env->db(), "u1", "p1", h1, "a", {"1"});
  AddContact(env->db(), "u1", "p1", h1, "b", {"2"});
  uint64_t h2 = AddHistory(env->db(), "u1", "p2", 1);
  AddContact(env->db(), "u1", "p2", h2, "c", {"3"});
  uint64_t other = AddHistory(env->db(), "u2", "q1", 1);
  AddContact(env->db(), "u2", "q1", other, "x", {"4"});

  struct Case {
    std::string id;
    int status;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {std::to_string(h1), 200, {"a", "b"}},
      {"+" + std::to_string(h1), 200, {"a", "b"}},
      {std::to_string(h2), 200, {"c"}},
      {"0", 200, {"a", "b", "c"}},  // every contact of the user
      {std::to_string(other), 200, {}},
      {"-1", 200, {}},
      {"999", 200, {}},
      {"abc", 400, {}},
      {"1.5", 400, {}},
      {"1a", 400, {}},
      {"99999999999999999999", 400, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto r = env->Get("/history/d/" + c.id, "u1", "p1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    if (c.status != 200) {
      EXPECT_EQ(r->body, "");
      continue;
    }
    json got = ParseBody(r);
    EXPECT_EQ(Names(got), c.names);
    for (const auto& contact : got) {
      EXPECT_EQ(contact["userId"], "u1");
      EXPECT_EQ(contact["deviceModel"], "");  // not filled here
    }
  }
}

// A backup whose answer takes many pieces: the body is byte for byte the
// records' text (device models filled on /latest, row by row), sent in
// chunks. A row that does not read fails the request while nothing has
// been sent, and cuts the answer (no closing chunk) once something has.
TEST(HistoryLargeBackup, AnswersInPiecesTheRecordsText) {
  auto env = StartEnv();
  ASSERT_TRUE(env);
  const uint64_t h = AddHistory(env->db(), "u1", "p1", 3000);
  std::vector<models::ContactInfo> contacts;
  for (int i = 0; i < 3000; ++i) {
    models::ContactInfo& c = contacts.emplace_back();
    c.UserId = "u1";
    c.DeviceId = i % 7 == 3 ? "p2" : i % 11 == 5 ? "gone" : "p1";  // gone: no longer listed
    c.SyncHistoryId = h;
    c.NativeId = "n" + std::to_string(i);
    c.Name = "名字 \"" + std::to_string(i) + "\"\n";
    c.Phones.items = {"+86 " + std::to_string(1380000000 + i), "\\x"};
  }
  ASSERT_TRUE(db::CreateInBatches(env->db(), contacts, 100).ok());
  std::vector<models::ContactInfo> stored;
  models::ContactInfo cond;
  cond.UserId = "u1";
  cond.SyncHistoryId = h;
  ASSERT_TRUE(db::Find(env->db(), db::Query{db::Where(cond), "id", -1}, &stored).ok());
  ASSERT_EQ(stored.size(), 3000u);
  const std::string by_id = models::ToJsonArrayText(stored);
  for (models::ContactInfo& c : stored) {
    c.DeviceModel = c.DeviceId == "p1" ? "phone p1" : c.DeviceId == "p2" ? "model p2" : "";
  }
  const std::string latest = models::ToJsonArrayText(stored);
  ASSERT_GT(by_id.size(), 4 * http::Context::kPieceBytes);

  const std::string d_path = "/history/d/" + std::to_string(h);
  for (const auto& [path, want] : {std::pair{d_path, by_id}, std::pair{std::string("/history/latest"), latest}}) {
    SCOPED_TRACE(path);
    auto r = env->Get(path, "u1", "p1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Transfer-Encoding"), "chunked");
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
    EXPECT_TRUE(r->body == want) << r->body.size() << " bytes, want " << want.size();
  }

  struct Case {
    size_t row;  // made unreadable
    bool answered;  // 400, else cut
  };
  for (const Case& c : {Case{0, true}, Case{2999, false}}) {
    SCOPED_TRACE(c.row);
    ASSERT_TRUE(env->db()
                    .Exec(db::Sql{"UPDATE contact_infos SET updatedAt = '2300-01-01 00:00:00+00:00' WHERE id = ?",
                                  {static_cast<int64_t>(stored[c.row].ID)}})
                    .ok());
    for (const std::string& path : {d_path, std::string("/history/latest")}) {
      SCOPED_TRACE(path);
      auto r = env->Get(path, "u1", "p1");
      if (c.answered) {
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400);
        EXPECT_EQ(r->body, "");
      } else {
        EXPECT_FALSE(r) << "a cut answer read as whole: " << r->body.size() << " bytes";
      }
    }
    ASSERT_TRUE(env->db()
                    .Exec(db::Sql{"UPDATE contact_infos SET updatedAt = createdAt WHERE id = ?",
                                  {static_cast<int64_t>(stored[c.row].ID)}})
                    .ok());
  }
}

// ---------------------------------------------------------------------------
// DELETE /history/all

class HistoryDelete : public testing::Test {
 protected:
  void SetUp() override {
    env_ = StartEnv();
    ASSERT_TRUE(env_);
    for (const auto& [uid, dev] : std::vector<std::pair<std::string, std::string>>{
             {"u1", "p1"}, {"u1", "p2"}, {"u2", "p2"}}) {
      for (int i = 0; i < 2; ++i) {
        uint64_t h = AddHistory(env_->db(), uid, dev, 1);
        AddContact(env_->db(), uid, dev, h, uid + "/" + dev, {"1"});
      }
    }
    AddStatus(env_->db(), "u1", "p1");  // u1's setting names p1
    AddStatus(env_->db(), "u2", "p2");
  }

  // "uid/device" of every row of `table`, sorted.
  std::vector<std::string> Owners(const std::string& table) {
    return env_->Column("SELECT user_id || '/' || device_id FROM " + table + " ORDER BY user_id, device_id, id");
  }

  std::unique_ptr<ServiceEnv> env_;
};

TEST_F(HistoryDelete, RemovesOnlyTheCallingDevicesRows) {
  auto r = env_->Delete("/history/all", "u1", "p2");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "");
  const std::vector<std::string> left = {"u1/p1", "u1/p1", "u2/p2", "u2/p2"};
  EXPECT_EQ(Owners("sync_histories"), left);
  EXPECT_EQ(Owners("contact_infos"), left);
  // The setting names p1, so it stays.
  EXPECT_EQ(Owners("sync_statuses"), (std::vector<std::string>{"u1/p1", "u2/p2"}));

  r = env_->Delete("/history/all", "u1", "p1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(Owners("sync_histories"), (std::vector<std::string>{"u2/p2", "u2/p2"}));
  EXPECT_EQ(Owners("contact_infos"), (std::vector<std::string>{"u2/p2", "u2/p2"}));
  EXPECT_EQ(Owners("sync_statuses"), std::vector<std::string>{"u2/p2"});

  // Nothing left to delete is still a success.
  r = env_->Delete("/history/all", "u1", "p1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST_F(HistoryDelete, AFailureLeavesEveryRowInPlace) {
  // The backups are deleted first and the settings second: with the settings
  // table gone the second delete fails, and the first must be undone.
  ASSERT_TRUE(env_->db().Exec(db::Sql{"DROP TABLE sync_statuses", {}}).ok());
  auto r = env_->Delete("/history/all", "u1", "p1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "");
  EXPECT_EQ(Owners("sync_histories"),
            (std::vector<std::string>{"u1/p1", "u1/p1", "u1/p2", "u1/p2", "u2/p2", "u2/p2"}));
  EXPECT_EQ(Owners("contact_infos"),
            (std::vector<std::string>{"u1/p1", "u1/p1", "u1/p2", "u1/p2", "u2/p2", "u2/p2"}));
}

TEST(HistoryIdentity, RequestsWithoutIdentityAreRefused) {
  auto env = StartEnv();
  ASSERT_TRUE(env);
  for (const char* path : {"/history/times", "/history/list", "/history/latest", "/history/d/0"}) {
    auto r = env->Get(path, "u1", "");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401) << path;
  }
  auto r = env->Delete("/history/all", "", "p1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
}

}  // namespace
}  // namespace e2e
