// The "/autosync" routes end to end: HTTP into the service, gRPC out to the
// platform stand-in's gateway and phones, SQLite underneath.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "models/sync_status.h"
#include "models/time.h"
#include "tests/e2e/service_env.h"

namespace e2e {
namespace {

using platform_sim::ContactEntry;
using platform_sim::DeviceConfig;
using platform_sim::Fixture;
using platform_sim::GenerateContacts;
using platform_sim::LegacyMode;
using Rows = std::vector<std::string>;
using OrderedJson = nlohmann::ordered_json;

constexpr char kStatusPath[] = "/autosync/status";
constexpr char kSyncPath[] = "/autosync/sync";
// The state texts as status_type stores them: idle, then a sync under way. GET answers carry the
// same idle text.
constexpr char kIdle[] = "空闲中";
constexpr char kSyncing[] = "同步中";

// Returns null when the environment does not start. The failure is only recorded here, since a
// gtest ASSERT cannot stand in a function that returns a value; each caller stops its test with
// ASSERT_TRUE(env).
std::unique_ptr<ServiceEnv> StartWith(Fixture fixture, kwoapi::Deadlines deadlines = kwoapi::Deadlines()) {
  ServiceEnvOptions o;
  o.fixture = std::move(fixture);
  o.deadlines = deadlines;
  std::string error;
  auto env = ServiceEnv::Start(std::move(o), &error);
  if (!env) ADD_FAILURE() << "service environment: " << error;
  return env;
}

// The user is named "u1", the id the tests send with their requests and expect in the stored rows.
Fixture OneUser(std::vector<DeviceConfig> devices) {
  Fixture f;
  f.users = {{"u1", std::move(devices)}};
  return f;
}

// A mobile device whose API address refuses connections.
DeviceConfig Unreachable(const std::string& id) {
  DeviceConfig d;
  d.unique_deivce_id = id;
  d.name = "phone " + id;
  d.device_api_url = UnreachableDeviceUrl();
  return d;
}

// A mobile device that the gateway lists without an API address.
DeviceConfig NoAddress(const std::string& id) {
  DeviceConfig d;
  d.unique_deivce_id = id;
  d.name = "phone " + id;
  return d;
}

// The stored interval of `days` days, as the database shows it.
std::string Interval(int64_t days) { return std::to_string(days * models::kDayNanos); }

// The single value a query gives, or a note of how many rows came back.
std::string One(ServiceEnv& env, const std::string& sql) {
  // No row, or more than one, gives a text such as "<0 rows>", so a comparison with a real value
  // fails and shows the count.
  Rows rows = env.Column(sql);
  if (rows.size() == 1) return rows[0];
  return "<" + std::to_string(rows.size()) + " rows>";
}

// The user's setting as "user|device|enable|duration|state|updatedAt".
std::string Setting(ServiceEnv& env) {
  // In SQLite a NULL operand makes the whole || chain NULL, so the two columns that may be NULL go
  // through ifnull. There is no WHERE: the table must hold exactly one setting, which suits tests
  // with a single user.
  return One(env,
             "SELECT user_id||'|'||device_id||'|'||ifnull(enable,'NULL')||'|'||duration||'|'||"
             "ifnull(status_type,'NULL')||'|'||updatedAt FROM sync_statuses");
}

// The same without the update time, for the fields a request sets.
std::string SettingFields(ServiceEnv& env) {
  return One(env,
             "SELECT user_id||'|'||device_id||'|'||ifnull(enable,'NULL')||'|'||duration||'|'||"
             "ifnull(status_type,'NULL') FROM sync_statuses");
}

// Every backup as "user|device|count", oldest first.
Rows Backups(ServiceEnv& env) {
  // The count is the number kept in the history row, not a count of contact_infos rows; tests that
  // care about the contacts themselves query that table too.
  return env.Column("SELECT user_id||'|'||device_id||'|'||count FROM sync_histories ORDER BY id");
}

// Whatever is neither GET nor PUT goes out as a POST. A GET drops the body, so a table of cases
// can pass the same body for every method.
httplib::Result Send(ServiceEnv& env, const std::string& method, const std::string& path, const std::string& body,
                     const std::string& uid, const std::string& device) {
  if (method == "GET") return env.Get(path, uid, device);
  if (method == "PUT") return env.Put(path, body, uid, device);
  return env.Post(path, body, uid, device);
}

// The result must hold a response. A body that is not JSON gives a discarded value instead of an
// exception, and the ordered type keeps the keys as the answer wrote them.
OrderedJson Body(const httplib::Result& r) { return OrderedJson::parse(r->body, nullptr, false); }

// The time a JSON answer gives as RFC 3339 text.
models::Time TimeOf(const OrderedJson& j) {
  // Anything but a JSON string is parsed as empty text. A time that does not parse is recorded as
  // a failure together with the JSON, and the caller goes on with a default Time.
  auto t = models::Time::ParseDbText(j.is_string() ? j.get<std::string>() : "");
  EXPECT_TRUE(t) << j.dump();
  return t.value_or(models::Time());
}

// The stored update time of the newest backup, as the answers write it.
std::string NewestBackupTime(ServiceEnv& env) {
  // The highest id is the newest backup. The stored form differs from the one in the answers, so
  // the time is parsed and written anew before tests compare it as text.
  auto t = models::Time::ParseDbText(One(env, "SELECT updatedAt FROM sync_histories ORDER BY id DESC LIMIT 1"));
  return t ? t->Rfc3339() : "<no time>";
}

// Keeps the order of the address book, to be held against native_id read in row order.
Rows IdsOf(const std::vector<ContactEntry>& contacts) {
  Rows ids;
  for (const auto& c : contacts) ids.push_back(c.id);
  return ids;
}

// ---- who may call ---------------------------------------------------------

TEST(AutosyncAccess, IdentityAndDeviceChecksComeFirst) {
  // p1 is a phone; tv1 is on the same user's list but not mobile, so it passes the list check and
  // fails the next one.
  auto env = StartWith(OneUser({Phone("p1", GenerateContacts(3, 1)),
                                Phone("tv1", GenerateContacts(3, 2), /*is_mobile=*/false)}));
  ASSERT_TRUE(env);
  // With enable false this stores a setting without running a sync, so the checks at the end can
  // expect no backup and no contacts call.
  ASSERT_EQ(env->Put(kStatusPath, R"({"enable":false,"days":4})", "u1", "p1")->status, 200);
  // Includes the update time, so even a refused request that wrote the same values again would
  // show.
  const std::string before = Setting(*env);

  struct Case {
    const char* method;
    const char* path;
    const char* uid;
    const char* device;
    int want;
  };
  const Case cases[] = {
      // Both identity headers, on every route.
      {"PUT", kStatusPath, "", "", 401},
      {"PUT", kStatusPath, "u1", "", 401},
      {"PUT", kStatusPath, "", "p1", 401},
      {"POST", kSyncPath, "", "", 401},
      {"POST", kSyncPath, "u1", "", 401},
      {"POST", kSyncPath, "", "p1", 401},
      {"GET", kStatusPath, "", "", 401},
      {"GET", kStatusPath, "u1", "", 401},
      {"GET", kStatusPath, "", "p1", 401},
      // A device the user's list lacks, or a user the gateway does not know.
      {"PUT", kStatusPath, "u1", "p9", 401},
      {"POST", kSyncPath, "u1", "p9", 401},
      {"PUT", kStatusPath, "u2", "p1", 401},
      {"POST", kSyncPath, "u2", "p1", 401},
      // A listed device that is not a phone.
      {"PUT", kStatusPath, "u1", "tv1", 400},
      {"POST", kSyncPath, "u1", "tv1", 400},
      // Reading the setting asks for no device check.
      {"GET", kStatusPath, "u1", "tv1", 200},
      {"GET", kStatusPath, "u2", "p9", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " as [" + c.uid + "|" + c.device + "]");
    // The body is valid and differs from the stored switch and 4 days. A request that slipped past
    // its check would turn the switch on, set 9 days and start a sync.
    auto r = Send(*env, c.method, c.path, R"({"enable":true,"days":9})", c.uid, c.device);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.want);
    if (c.want != 200) {
      // The rows that expect 200 are GETs, which do answer with a body.
      EXPECT_EQ(r->body, "");
    }
  }
  // The refused requests neither moved the setting nor read a phone.
  EXPECT_EQ(Setting(*env), before);
  EXPECT_EQ(Backups(*env), Rows{});
  EXPECT_EQ(env->platform().Phone("p1")->Stats().contacts_calls, 0);
  EXPECT_EQ(env->platform().Phone("tv1")->Stats().contacts_calls, 0);
}

TEST(AutosyncAccess, GatewayFailureRefusesTheDeviceCheck) {
  auto env = StartWith(OneUser({Phone("p1", GenerateContacts(3, 1))}));
  ASSERT_TRUE(env);
  // Without the gateway the user's devices cannot be looked up, and the service then answers 401
  // just as for a device that is not on the list.
  env->platform().sim().Gateway().Shutdown();
  for (const char* method : {"PUT", "POST"}) {
    SCOPED_TRACE(method);
    auto r = Send(*env, method, method == std::string("PUT") ? kStatusPath : kSyncPath, R"({"enable":true})", "u1",
                  "p1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
  }
  // The setting is read from the database alone.
  auto r = env->Get(kStatusPath, "u1", "p1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // Neither the refused PUT nor the GET leaves a row: reading a setting that does not exist does
  // not create one.
  EXPECT_EQ(One(*env, "SELECT count(*) FROM sync_statuses"), "0");
}

TEST(AutosyncAccess, DatabaseFailuresAnswer400Or500) {
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    // Both status routes report a database failure as 400, the sync route as 500.
    int want;
  };
  const Case cases[] = {
      {"GET", kStatusPath, "", 400},
      {"PUT", kStatusPath, R"({"enable":true})", 400},
      {"POST", kSyncPath, "", 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    // Each case needs a database of its own, because the table is dropped before the request.
    auto env = StartWith(OneUser({Phone("p1", GenerateContacts(3, 1))}));
    ASSERT_TRUE(env);
    // Only the settings table goes. The gateway and the phone still work and sync_histories is
    // still there, so the failure comes from the setting alone.
    ASSERT_TRUE(env->db().Exec(db::Sql{"DROP TABLE sync_statuses", {}}).ok());
    auto r = Send(*env, c.method, c.path, c.body, "u1", "p1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.want);
    EXPECT_EQ(r->body, "");
    EXPECT_EQ(Backups(*env), Rows{});
  }
}

// ---- PUT /autosync/status -------------------------------------------------

TEST(AutosyncPut, BodiesAreCheckedThenStored) {
  struct Case {
    const char* name;
    std::string body;
    int want;
    const char* enable = nullptr;  // the stored switch; unused when refused
    int64_t days = 0;              // the stored interval
    // Whether the PUT also runs a sync, which leaves a backup of the phone's 4 contacts and the
    // idle state. Without one the state stays empty text.
    bool synced = false;
  };
  // The interval is stored in nanoseconds as a signed 64-bit number. At 86,400,000,000,000 a day,
  // 106751 days still fit and 106752 do not. The largest unsigned value would turn into -1 if it
  // were simply cast to signed, so it has a row too.
  const Case cases[] = {
      {"enable with days syncs at once", R"({"enable":true,"days":3})", 200, "1", 3, true},
      {"empty object keeps the switch absent", "{}", 200, "NULL", 15, false},
      {"days 0 is the default", R"({"days":0})", 200, "NULL", 15, false},
      {"null values count as absent", R"({"enable":null,"days":null})", 200, "NULL", 15, false},
      {"enable false stores off without syncing", R"({"enable":false,"days":7})", 200, "0", 7, false},
      {"keys match in any letter case", R"({"ENABLE":false,"Days":5})", 200, "0", 5, false},
      {"unknown keys are ignored", R"({"days":2,"other":[1]})", 200, "NULL", 2, false},
      {"largest interval that fits", R"({"days":106751})", 200, "NULL", 106751, false},
      {"invalid JSON", R"({"enable":)", 400},
      {"empty body", "", 400},
      {"not an object", "[3]", 400},
      {"negative days", R"({"days":-1})", 400},
      {"fractional days", R"({"days":1.5})", 400},
      {"days as text", R"({"days":"3"})", 400},
      {"enable as text", R"({"enable":"true"})", 400},
      {"interval past 64 bits", R"({"enable":true,"days":106752})", 400},
      {"largest unsigned days", R"({"enable":true,"days":18446744073709551615})", 400},
      {"days past unsigned 64 bits", R"({"days":18446744073709551616})", 400},
  };
  // One user with one phone per case, all in one platform.
  Fixture f;
  // Case i belongs to user "r" + i with phone "p-r" + i. Each case therefore starts without a
  // setting, and one environment can serve them all.
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string uid = "r" + std::to_string(i);
    f.users.push_back({uid, {Phone("p-" + uid, GenerateContacts(4, i, "c"))}});
  }
  auto env = StartWith(std::move(f));
  ASSERT_TRUE(env);

  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string uid = "r" + std::to_string(i), device = "p-" + uid;
    auto r = env->Put(kStatusPath, c.body, uid, device);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.want);
    EXPECT_EQ(r->body, "");
    // The tables also hold the rows of earlier cases, so every query below is limited to this
    // case's user.
    const std::string where = " WHERE user_id = '" + uid + "'";
    if (c.want != 200) {
      // A refused body leaves no trace: no setting row and no backup.
      EXPECT_EQ(One(*env, "SELECT count(*) FROM sync_statuses" + where), "0");
      EXPECT_EQ(One(*env, "SELECT count(*) FROM sync_histories" + where), "0");
      continue;
    }
    // status_type stands here without ifnull on purpose of the check: a PUT that does not sync has
    // to store empty text, since a NULL would turn the whole line into NULL.
    EXPECT_EQ(One(*env,
                  "SELECT device_id||'|'||ifnull(enable,'NULL')||'|'||duration||'|'||status_type "
                  "FROM sync_statuses" + where),
              device + "|" + c.enable + "|" + Interval(c.days) + "|" + (c.synced ? kIdle : ""));
    // One row holding 4 after a sync, and no row at all otherwise.
    EXPECT_EQ(env->Column("SELECT count FROM sync_histories" + where), c.synced ? Rows{"4"} : Rows{});
  }
}

TEST(AutosyncPut, UpdatesOnlyWhatTheBodyGivesAndRefusalsChangeNothing) {
  auto env = StartWith(OneUser({Phone("p1", GenerateContacts(4, 1))}));
  ASSERT_TRUE(env);
  ASSERT_EQ(env->Put(kStatusPath, R"({"enable":true,"days":3})", "u1", "p1")->status, 200);
  // Taken with the update time, so the refusals below must not even rewrite the row.
  const std::string stored = Setting(*env);
  EXPECT_EQ(SettingFields(*env), "u1|p1|1|" + Interval(3) + "|" + kIdle);

  // Several bodies pair a valid "enable":false with days that are refused. If the switch were
  // stored before the days were checked, it would change from 1 to 0 here.
  for (const char* body : {"", "{", R"({"days":-1})", R"({"enable":false,"days":1.5})",
                           R"({"enable":false,"days":106752})", R"({"enable":false,"days":18446744073709551615})"}) {
    SCOPED_TRACE(body);
    auto r = env->Put(kStatusPath, body, "u1", "p1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(Setting(*env), stored);
  }

  // An empty object resets the interval and keeps the switch and the state.
  ASSERT_EQ(env->Put(kStatusPath, "{}", "u1", "p1")->status, 200);
  EXPECT_EQ(SettingFields(*env), "u1|p1|1|" + Interval(15) + "|" + kIdle);
  // The idle state is left from the first PUT's sync. A PUT that does not sync keeps the state of
  // an existing row; only a new row starts with empty text.
  ASSERT_EQ(env->Put(kStatusPath, R"({"enable":false})", "u1", "p1")->status, 200);
  EXPECT_EQ(SettingFields(*env), "u1|p1|0|" + Interval(15) + "|" + kIdle);
  // Only the first PUT synced.
  EXPECT_EQ(Backups(*env), Rows{"u1|p1|4"});
}

// ---- GET /autosync/status -------------------------------------------------

TEST(AutosyncGet, AnswersTheSettingAndTheNewestBackup) {
  auto env = StartWith(OneUser({Phone("p1", GenerateContacts(4, 1))}));
  ASSERT_TRUE(env);
  // The switch is on, so this stores the setting and makes the backup whose time the GET has to
  // report.
  ASSERT_EQ(env->Put(kStatusPath, R"({"enable":true,"days":3})", "u1", "p1")->status, 200);

  auto r = env->Get(kStatusPath, "u1", "p1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
  OrderedJson j = Body(r);
  // The keys are collected before the first j[...] below, because indexing adds a missing key to
  // the object. Their order is part of the check.
  Rows keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (Rows{"enable", "days", "status", "syncTargetDeviceID", "LatestSyncTime"})) << r->body;
  EXPECT_EQ(j["enable"], true);
  EXPECT_EQ(j["days"], 3);
  EXPECT_EQ(j["status"], kIdle);
  EXPECT_EQ(j["syncTargetDeviceID"], "p1");
  EXPECT_EQ(j["LatestSyncTime"], NewestBackupTime(*env));

  // A later backup is the one reported; days drop the part of a day.
  ASSERT_EQ(env->Post(kSyncPath, "", "u1", "p1")->status, 200);
  // Three and a half days cannot come in through PUT, which refuses fractions, so the value is
  // written straight to the table. The answer must be 3.
  ASSERT_TRUE(env->db()
                  .Exec(db::Sql{"UPDATE sync_statuses SET duration = ?", {3 * models::kDayNanos + models::kDayNanos / 2}})
                  .ok());
  r = env->Get(kStatusPath, "u1", "p1");
  ASSERT_TRUE(r);
  j = Body(r);
  EXPECT_EQ(j["days"], 3);
  EXPECT_EQ(j["LatestSyncTime"], NewestBackupTime(*env));
}

TEST(AutosyncGet, DefaultsForADeviceThatIsNotTheTarget) {
  struct Case {
    const char* name;
    std::function<void(ServiceEnv&)> setup;
    // The expected syncTargetDeviceID: empty without a setting, otherwise the phone that has the
    // setting, even though another phone asks.
    const char* target;
  };
  const Case cases[] = {
      {"no setting", [](ServiceEnv&) {}, ""},
      // The other phone's setting and its backup are not this device's.
      {"setting of another phone",
       [](ServiceEnv& env) { ASSERT_EQ(env.Put(kStatusPath, R"({"enable":true,"days":4})", "u1", "p2")->status, 200); },
       "p2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = StartWith(OneUser({Phone("p1", GenerateContacts(2, 1)), Phone("p2", GenerateContacts(2, 2))}));
    ASSERT_TRUE(env);
    // An ASSERT that fails inside a setup leaves only that lambda; the loop goes on with the case
    // and shows further failures.
    c.setup(*env);
    // The reported time must lie between this reading and the one after the request. The backup of
    // p2 was made earlier, so reporting its time would fail the lower bound.
    const models::Time before = models::Time::Now();
    auto r = env->Get(kStatusPath, "u1", "p1");
    const models::Time after = models::Time::Now();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    OrderedJson j = Body(r);
    // In the second case the stored setting says on and 4 days; p1 still gets off and the default
    // 15.
    EXPECT_EQ(j["enable"], false);
    EXPECT_EQ(j["days"], 15);
    EXPECT_EQ(j["status"], kIdle);
    EXPECT_EQ(j["syncTargetDeviceID"], c.target);
    // The time of the answer, not of any backup.
    const models::Time latest = TimeOf(j["LatestSyncTime"]);
    // Both bounds are written as "not less", so a time equal to one of the readings passes.
    EXPECT_FALSE(latest < before) << r->body;
    EXPECT_FALSE(after < latest) << r->body;
  }
}

TEST(AutosyncStatus, StateTextFollowsTheManualSync) {
  auto env = StartWith(OneUser({Phone("p1", GenerateContacts(3, 1))}));
  ASSERT_TRUE(env);
  // Reads the state through the API as p1 sees it; a request without an answer gives a text that
  // matches no state.
  auto state = [&] {
    auto r = env->Get(kStatusPath, "u1", "p1");
    return r ? Body(r)["status"].get<std::string>() : "<no answer>";
  };
  // The sync writes its state only into an existing setting, so there has to be one first. Its
  // state is still empty text, and the answer passes that on, whereas a device without a setting
  // is told idle.
  ASSERT_EQ(env->Put(kStatusPath, R"({"enable":false})", "u1", "p1")->status, 200);
  EXPECT_EQ(state(), "");

  // The phone holds the contacts call until released: the sync is then
  // under way, with its state written.
  platform_sim::PhoneServer& phone = *env->platform().Phone("p1");
  phone.Update([](platform_sim::PhoneConfig& c) { c.hold_contacts = true; });
  // Written by the thread and read only after join, which orders the two, so a plain int is
  // enough.
  int sync_status = 0;
  // The POST returns only when the sync has ended, so it needs a thread of its own while the test
  // looks at the state in between.
  std::thread sync([&] {
    auto r = env->Post(kSyncPath, "", "u1", "p1");
    sync_status = r ? r->status : -1;
  });
  // Kept in a variable and checked with EXPECT: an ASSERT would return from the test while the
  // thread is still joinable, and destroying such a std::thread ends the process.
  const bool held = phone.WaitForHeldCalls(1, std::chrono::seconds(30));
  EXPECT_TRUE(held);
  EXPECT_EQ(One(*env, "SELECT status_type FROM sync_statuses"), kSyncing);
  // Has to come before the join, since the POST can succeed only after the phone has answered.
  phone.Update([](platform_sim::PhoneConfig& c) { c.hold_contacts = false; });
  sync.join();
  EXPECT_EQ(sync_status, 200);
  EXPECT_EQ(state(), kIdle);
}

TEST(AutosyncSync, ASilentPeerFailsTheSyncWithinItsDeadline) {
  // Each peer accepts the call and never answers; the sync fails as any
  // other failed sync: 500, nothing stored, the state back to idle.
  const struct {
    const char* name;
    std::function<void(ServiceEnv&)> silence;
    // Each case shortens only the deadline it tests to 300 ms; the others keep their defaults.
    kwoapi::Deadlines deadlines;
  } cases[] = {
      {"contacts stream",
       [](ServiceEnv& env) { env.platform().Phone("p1")->Update([](auto& c) { c.hold_contacts = true; }); },
       {.stream_idle = std::chrono::milliseconds(300)}},
      {"token request",
       [](ServiceEnv& env) { env.platform().Phone("p1")->Update([](auto& c) { c.hold_tokens = true; }); },
       {.token_request = std::chrono::milliseconds(300)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = StartWith(OneUser({Phone("p1", GenerateContacts(3, 1))}), c.deadlines);
    ASSERT_TRUE(env);
    // Creates the row whose state is read at the end, without a sync that would already need the
    // phone.
    ASSERT_EQ(env->Put(kStatusPath, R"({"enable":false})", "u1", "p1")->status, 200);
    c.silence(*env);
    auto r = env->Post(kSyncPath, "", "u1", "p1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    EXPECT_EQ(r->body, "");
    EXPECT_EQ(Backups(*env), Rows{});
    EXPECT_EQ(One(*env, "SELECT status_type FROM sync_statuses"), kIdle);
  }
}

// ---- POST /autosync/sync and what a sync stores ---------------------------

TEST(AutosyncSync, WithoutSettingStoresABackupOnly) {
  auto env = StartWith(OneUser({Phone("p1", GenerateContacts(5, 1))}));
  ASSERT_TRUE(env);
  auto r = env->Post(kSyncPath, "", "u1", "p1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "");
  EXPECT_EQ(Backups(*env), Rows{"u1|p1|5"});
  // Ties each contact to its backup through sync_history_id. The inner query relies on there being
  // a single history.
  EXPECT_EQ(One(*env,
                "SELECT count(*) FROM contact_infos WHERE user_id = 'u1' AND device_id = 'p1' "
                "AND sync_history_id = (SELECT id FROM sync_histories)"),
            "5");
  // A sync updates a setting but does not create one.
  EXPECT_EQ(One(*env, "SELECT count(*) FROM sync_statuses"), "0");
}

TEST(AutosyncSync, MovesTheSettingToTheCallingDevice) {
  auto env = StartWith(OneUser({Phone("p1", GenerateContacts(3, 1)), Phone("p2", GenerateContacts(4, 2))}));
  ASSERT_TRUE(env);
  ASSERT_EQ(env->Put(kStatusPath, R"({"enable":true,"days":2})", "u1", "p1")->status, 200);
  // The request has no body and yet rewrites the setting's device from p1 to p2. The switch and
  // the 2 days are kept.
  ASSERT_EQ(env->Post(kSyncPath, "", "u1", "p2")->status, 200);

  EXPECT_EQ(SettingFields(*env), "u1|p2|1|" + Interval(2) + "|" + kIdle);
  EXPECT_EQ(Backups(*env), (Rows{"u1|p1|3", "u1|p2|4"}));
  OrderedJson mine = Body(env->Get(kStatusPath, "u1", "p2"));
  EXPECT_EQ(mine["enable"], true);
  EXPECT_EQ(mine["days"], 2);
  EXPECT_EQ(mine["syncTargetDeviceID"], "p2");
  // p1 had the setting until the sync; now it gets the defaults and learns that p2 is the target.
  OrderedJson other = Body(env->Get(kStatusPath, "u1", "p1"));
  EXPECT_EQ(other["enable"], false);
  EXPECT_EQ(other["days"], 15);
  EXPECT_EQ(other["syncTargetDeviceID"], "p2");

  // Saving the setting from a phone names that phone too.
  ASSERT_EQ(env->Put(kStatusPath, R"({"enable":false})", "u1", "p1")->status, 200);
  // The body gave no days, so the interval goes from 2 back to the default 15. The state stays
  // idle because nothing was synced.
  EXPECT_EQ(SettingFields(*env), "u1|p1|0|" + Interval(15) + "|" + kIdle);
}

TEST(AutosyncSync, FailedSyncAnswers500AndKeepsTheSetting) {
  struct Case {
    const char* name;
    std::function<DeviceConfig()> device;
    bool by_put;  // PUT with enable true, else POST after a PUT that does not sync
  };
  const Case cases[] = {
      {"PUT, device refuses connections", [] { return Unreachable("p1"); }, true},
      {"POST, device refuses connections", [] { return Unreachable("p1"); }, false},
      {"PUT, device without an address", [] { return NoAddress("p1"); }, true},
      {"POST, device without an address", [] { return NoAddress("p1"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = StartWith(OneUser({c.device()}));
    ASSERT_TRUE(env);
    // Storing a setting with the switch off does not contact the phone, so this succeeds even
    // though the device cannot be reached.
    if (!c.by_put) {
      ASSERT_EQ(env->Put(kStatusPath, R"({"enable":false,"days":5})", "u1", "p1")->status, 200);
    }
    auto r = c.by_put ? env->Put(kStatusPath, R"({"enable":true,"days":5})", "u1", "p1")
                      : env->Post(kSyncPath, "", "u1", "p1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    EXPECT_EQ(r->body, "");
    EXPECT_EQ(Backups(*env), Rows{});
    EXPECT_EQ(One(*env, "SELECT count(*) FROM contact_infos"), "0");
    // The PUT stores its setting before it syncs, so the switch is 1 there in spite of the 500;
    // before the POST it was stored as 0. Five days read 432000000000000, and the state is back to
    // idle.
    EXPECT_EQ(SettingFields(*env), std::string("u1|p1|") + (c.by_put ? "1" : "0") + "|" + Interval(5) + "|" + kIdle);
  }
}

TEST(AutosyncSync, StoreFailureLeavesNoHalfBackup) {
  auto env = StartWith(OneUser({Phone("p1", GenerateContacts(3, 1))}));
  ASSERT_TRUE(env);
  ASSERT_EQ(env->Put(kStatusPath, R"({"enable":false})", "u1", "p1")->status, 200);
  // The history row goes in; its contacts cannot.
  ASSERT_TRUE(env->db().Exec(db::Sql{"DROP TABLE contact_infos", {}}).ok());
  auto r = env->Post(kSyncPath, "", "u1", "p1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  // An empty table means the history row was taken back along with its contacts. A row left here
  // would be a backup that claims 3 contacts and has none.
  EXPECT_EQ(Backups(*env), Rows{});
  // The state is not lost with the backup: it is still set back to idle, or the setting would look
  // as if a sync were running.
  EXPECT_EQ(One(*env, "SELECT status_type FROM sync_statuses"), kIdle);
}

TEST(AutosyncSync, StoresTheStreamInDeviceOrder) {
  // The ids follow no sorted order, so sorting by id or name anywhere on the way would show. The
  // entries also cover no number, several numbers, an empty name and text beyond ASCII.
  const std::vector<ContactEntry> book = {
      {"c7", "张三", {"13800138000", "+86 10 8888 6666"}},
      {"c3", "Bob Li", {}},
      {"c9", "Émile", {"010-62345678"}},
      {"c1", "李四", {"13900000000"}},
      {"c5", "Zoë", {"1", "2", "3"}},
      {"c2", "", {"4000"}},
      {"c8", "王 五", {"+1 (555) 010-9999"}},
  };
  DeviceConfig phone = Phone("p1", book);
  // Seven contacts in batches of two travel as 2, 2, 2 and 1.
  phone.phone->batch_size = 2;
  // A message without contacts must neither end the reading nor add a row.
  phone.phone->empty_messages = true;
  auto env = StartWith(OneUser({phone}));
  ASSERT_TRUE(env);

  auto r = env->Post(kSyncPath, "", "u1", "p1");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  // Four batches, an empty message before each and one at the end.
  EXPECT_EQ(env->platform().Phone("p1")->Stats().stream_messages, 9);
  EXPECT_EQ(Backups(*env), Rows{"u1|p1|7"});
  EXPECT_EQ(env->Column("SELECT native_id FROM contact_infos ORDER BY id"), IdsOf(book));
  EXPECT_EQ(env->Column("SELECT name FROM contact_infos ORDER BY id"),
            (Rows{"张三", "Bob Li", "Émile", "李四", "Zoë", "", "王 五"}));
  // The numbers are stored as one text, a list in braces with each number quoted; a contact
  // without numbers has NULL instead of an empty list.
  EXPECT_EQ(env->Column("SELECT phones FROM contact_infos ORDER BY id"),
            (Rows{R"({"13800138000","+86 10 8888 6666"})", "NULL", R"({"010-62345678"})", R"({"13900000000"})",
                  R"({"1","2","3"})", R"({"4000"})", R"({"+1 (555) 010-9999"})"}));

  // Read back through the API: same order, and a contact without numbers has [].
  OrderedJson latest = Body(env->Get("/history/latest", "u1", "p1"));
  ASSERT_TRUE(latest.is_array()) << latest.dump();
  // Stops the test on a wrong size, since the loop indexes the answer by the positions in the
  // book.
  ASSERT_EQ(latest.size(), book.size());
  for (size_t i = 0; i < book.size(); ++i) {
    SCOPED_TRACE(book[i].id);
    EXPECT_EQ(latest[i]["nativeId"], book[i].id);
    EXPECT_EQ(latest[i]["name"], book[i].name);
    // An empty vector converts to [] and not to null, so the row for "Bob Li" checks that the
    // stored NULL comes back as an empty list.
    EXPECT_EQ(latest[i]["phones"], OrderedJson(book[i].phones));
  }
}

// Every stored byte of a backup, against the dump kept beside this test: how
// the rows are made and bound may change, what lands in the file may not.
// Texts are compared through quote(), which tells text from blob and shows
// every byte; the times, which differ from run to run, are checked for their
// form and for being one time for the history and one for its contacts.
TEST(AutosyncSync, StoresTheBackupByteForByte) {
  // The golden file depends on these arguments and on the entries below; changing either calls for
  // new golden rows.
  std::vector<ContactEntry> book = GenerateContacts(117, 19);
  // Texts that collide with the stored forms: quotes and backslashes, commas and braces as in the
  // number list, a single quote as in SQL, the word NULL beside a real NULL, long values, an empty
  // number and an empty id.
  const std::vector<ContactEntry> odd = {
      {"q1", R"(say "hi")", {R"(1"2)", R"(3\4)", R"(\"\)"}},
      {"q2", "", {}},
      {"q3", "逗号,和{括号}", {"{1,2}", "a,b", "", " "}},
      {"q4", "it's", {"NULL", "null"}},
      {"q5", std::string(300, 'n'), {std::string(200, '9')}},
      {"", "no id", {"5"}},
  };
  // Each insert lands behind the earlier ones, so the odd entries end up at 0, 20, 40, 60, 80 and
  // 100. With 50 rows to a statement, each of the three statements gets at least one.
  for (size_t i = 0; i < odd.size(); ++i) book.insert(book.begin() + static_cast<std::ptrdiff_t>(i * 20), odd[i]);
  ASSERT_EQ(book.size(), 123u);  // statements of 50, 50 and 23 rows
  auto env = StartWith(OneUser({Phone("p1", book)}));
  ASSERT_TRUE(env);
  auto r = env->Post(kSyncPath, "", "u1", "p1");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);

  // The history's time, and the contacts' one time, in the stored form.
  const std::regex time_text(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{0,8}[1-9])?[+-]\d\d:\d\d)");
  for (const char* table : {"sync_histories", "contact_infos"}) {
    SCOPED_TRACE(table);
    const std::string when = One(*env, std::string("SELECT createdAt FROM ") + table + " ORDER BY id LIMIT 1");
    // A fraction has one to nine digits and does not end in zero: ".5" matches, ".50" does not.
    EXPECT_TRUE(std::regex_match(when, time_text)) << when;
    // Counts the rows that share the first row's time and compares with the count of all rows, so
    // a single differing row fails. The tables are checked one at a time, and their times may
    // differ from each other.
    EXPECT_EQ(One(*env, std::string("SELECT count(*) FROM ") + table +
                            " WHERE typeof(createdAt) = 'text' AND createdAt = '" + when + "' AND updatedAt = createdAt"),
              One(*env, std::string("SELECT count(*) FROM ") + table));
  }
  // quote() writes a NULL as the bare word and the text "NULL" in quotes. That keeps the chain
  // from turning NULL and lets the two be told apart. The times are left out, as they change with
  // each run.
  Rows dump = env->Column(
      "SELECT 'history|'||quote(id)||'|'||quote(deletedAt)||'|'||quote(user_id)||'|'||quote(device_id)||'|'||"
      "quote(count) FROM sync_histories");
  const Rows contacts = env->Column(
      "SELECT quote(id)||'|'||quote(deletedAt)||'|'||quote(user_id)||'|'||quote(device_id)||'|'||"
      "quote(sync_history_id)||'|'||quote(native_id)||'|'||quote(name)||'|'||quote(phones)"
      " FROM contact_infos ORDER BY id");
  // The golden file has the same order: the one history row, then the 123 contacts by id.
  dump.insert(dump.end(), contacts.begin(), contacts.end());

  std::ifstream golden(ADDRIX_SOURCE_DIR_PATH "/tests/e2e/testdata/backup_rows.golden");
  ASSERT_TRUE(golden) << "tests/e2e/testdata/backup_rows.golden";
  Rows want;
  // Reads one row per line, so a stored value with a line break in it would not match a single
  // golden line.
  for (std::string line; std::getline(golden, line);) want.push_back(line);
  ASSERT_EQ(dump.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(dump[i], want[i]) << "row " << i;
}

TEST(AutosyncSync, ReadsEveryKindOfPhone) {
  struct Case {
    const char* name;
    int contacts;
    int batch_size;
    LegacyMode legacy;
    // Counts messages of the stream only: 120 contacts by 50 make 50, 50 and 20, so 3. An empty
    // book sends none, and contacts fetched the older way are not counted.
    int want_messages;
    int want_calls;  // contacts calls the phone saw
  };
  // A phone without the stream method is asked twice: the stream call is refused as unimplemented,
  // then a second call fetches the contacts. A phone that streams is asked once, even when its
  // book is empty.
  const Case cases[] = {
      {"stream in batches of 50", 120, 50, LegacyMode::kNone, 3, 1},
      {"stream in one message", 120, 0, LegacyMode::kNone, 1, 1},
      {"stream of an empty address book", 0, 50, LegacyMode::kNone, 0, 1},
      {"older device naming the missing method", 30, 50, LegacyMode::kNotImplemented, 0, 2},
      {"server that only says unimplemented", 30, 50, LegacyMode::kUnimplementedEmpty, 0, 2},
      {"older device with an empty address book", 0, 50, LegacyMode::kNotImplemented, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto book = GenerateContacts(c.contacts, 7);
    DeviceConfig phone = Phone("p1", book);
    phone.phone->batch_size = c.batch_size;
    phone.phone->legacy = c.legacy;
    auto env = StartWith(OneUser({phone}));
    ASSERT_TRUE(env);
    auto r = env->Post(kSyncPath, "", "u1", "p1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // An empty address book still makes a backup, with count 0, and the list of ids below is then
    // empty on both sides.
    EXPECT_EQ(Backups(*env), Rows{"u1|p1|" + std::to_string(c.contacts)});
    EXPECT_EQ(env->Column("SELECT native_id FROM contact_infos ORDER BY id"), IdsOf(book));
    const auto stats = env->platform().Phone("p1")->Stats();
    EXPECT_EQ(stats.stream_messages, c.want_messages);
    EXPECT_EQ(stats.contacts_calls, c.want_calls);
  }
}

TEST(AutosyncSync, StreamFailureStoresNothing) {
  // 120 contacts in three messages; the stream breaks after `fail_after`.
  for (int fail_after : {0, 1, 3}) {
    SCOPED_TRACE("fail after " + std::to_string(fail_after) + " messages");
    DeviceConfig phone = Phone("p1", GenerateContacts(120, 3));
    phone.phone->fail_after = fail_after;
    auto env = StartWith(OneUser({phone}));
    ASSERT_TRUE(env);
    // Gives the sync a row to write its state into, so the check for idle below has something to
    // read.
    ASSERT_EQ(env->Put(kStatusPath, R"({"enable":false})", "u1", "p1")->status, 200);
    auto r = env->Post(kSyncPath, "", "u1", "p1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    EXPECT_EQ(Backups(*env), Rows{});
    EXPECT_EQ(One(*env, "SELECT count(*) FROM contact_infos"), "0");
    EXPECT_EQ(One(*env, "SELECT status_type FROM sync_statuses"), kIdle);
    const auto stats = env->platform().Phone("p1")->Stats();
    // Shows that the stream broke where the case intended, not before or after.
    EXPECT_EQ(stats.stream_messages, fail_after);
    EXPECT_EQ(stats.contacts_calls, 1) << "a broken stream is no reason to fall back";
  }
}

}  // namespace
}  // namespace e2e
