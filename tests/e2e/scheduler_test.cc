// The scheduled pass against the platform stand-in, with the pass started by
// hand and the service's clock injected, so that "due" can be placed to the
// nanosecond without waiting for it, and days of passes run in seconds.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "models/enums.h"
#include "models/sync_history.h"
#include "models/sync_status.h"
#include "models/time.h"
#include "tests/e2e/service_env.h"
#include "tools/db/helpers.h"

namespace e2e {
namespace {

using platform_sim::DeviceConfig;
using platform_sim::Fixture;
using Rows = std::vector<std::string>;

constexpr int64_t kDay = models::kDayNanos;
constexpr int64_t kHour = kDay / 24;
constexpr int kBookSize = 3;  // contacts on every simulated phone
constexpr int64_t kSlowSync = 600'000'000;  // a phone that takes 0.6 s to send its book

// What kind of end device a case lists.
enum class Kind { kPhone, kOffline, kNotMobile, kUnreachable, kNoAddress };

DeviceConfig Device(const std::string& id, Kind kind) {
  if (kind == Kind::kPhone || kind == Kind::kOffline || kind == Kind::kNotMobile) {
    DeviceConfig d = Phone(id, platform_sim::GenerateContacts(kBookSize, 5, id + "-c"), kind != Kind::kNotMobile);
    d.is_online = kind != Kind::kOffline;
    return d;
  }
  DeviceConfig d;
  d.unique_deivce_id = id;
  d.name = "phone " + id;
  if (kind == Kind::kUnreachable) {
    d.device_api_url = UnreachableDeviceUrl();
  }
  return d;
}

// The service's clock: it stands still at the time set, or runs on from it at
// the pace of the real clock, so that a sync takes its real time.
class TestClock {
 public:
  void Set(models::Time at, bool running = false) {
    std::lock_guard<std::mutex> lock(mu_);
    at_ = at;
    since_ = std::chrono::steady_clock::now();
    running_ = running;
  }
  models::Time Now() const {
    std::lock_guard<std::mutex> lock(mu_);
    if (!running_) return at_;
    return at_.Add(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - since_)
                       .count());
  }

 private:
  mutable std::mutex mu_;
  models::Time at_ = models::Time::Now();
  std::chrono::steady_clock::time_point since_;
  bool running_ = false;
};

// The service with its clock under the test's control and the service's log
// lines collected.
class ScheduledPass : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
    spdlog::default_logger()->sinks().push_back(log_);
  }
  void TearDown() override {
    env_.reset();  // waits for device tasks still running
    auto& sinks = spdlog::default_logger()->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), log_), sinks.end());
  }

  void Start(Fixture fixture, const std::function<void(ServiceEnvOptions&)>& tweak = nullptr) {
    ServiceEnvOptions o;
    o.fixture = std::move(fixture);
    o.autosync.start_scheduler = false;
    o.autosync.task_pause = std::chrono::nanoseconds(0);
    o.autosync.now = [clock = clock_] { return clock->Now(); };
    if (tweak) tweak(o);
    std::string error;
    env_ = ServiceEnv::Start(std::move(o), &error);
    ASSERT_TRUE(env_) << error;
  }

  void SetClock(models::Time t) { clock_->Set(t); }
  models::Time Clock() const { return clock_->Now(); }

  // One pass, and every device task it started.
  void Pass() {
    env_->service().autosync->RunPass();
    env_->service().autosync->WaitForDeviceTasks();
  }

  void SaveSetting(const std::string& uid, const std::string& device, std::optional<bool> enable, int64_t days) {
    models::SyncStatus s;
    s.UserId = uid;
    s.DeviceId = device;
    if (enable) s.Enable = models::NullBool::Of(*enable);
    s.Duration = days * kDay;
    s.StatusType = models::kSyncStatusIdle;
    ASSERT_TRUE(db::Create(env_->db(), &s).ok());
  }

  void SaveBackup(const std::string& uid, const std::string& device, models::Time at) {
    models::SyncHistory h;
    h.UserId = uid;
    h.DeviceId = device;
    h.Count = 1;
    h.CreatedAt = at;
    h.UpdatedAt = at;
    ASSERT_TRUE(db::Create(env_->db(), &h).ok());
  }

  // Every stored setting, whole, to show that a pass writes none.
  Rows Settings() {
    return env_->Column(
        "SELECT id||'|'||user_id||'|'||device_id||'|'||ifnull(enable,'NULL')||'|'||duration||'|'||"
        "status_type||'|'||createdAt||'|'||updatedAt FROM sync_statuses ORDER BY id");
  }

  // The user of row i of a table of cases.
  static std::string UserOf(size_t i) { return "r" + std::to_string(i); }
  std::string LastBackupId() { return env_->Column("SELECT ifnull(max(id), 0) FROM sync_histories").at(0); }
  // One pass; the backups it stored for each of the first `users` users of a table.
  std::vector<Rows> PassStoring(size_t users) {
    const std::string last_id = LastBackupId();
    Pass();
    std::vector<Rows> stored;
    for (size_t i = 0; i < users; ++i) stored.push_back(BackupsSince(UserOf(i), last_id));
    return stored;
  }
  // What BackupsSince shows of one backup of a simulated phone's whole book.
  static Rows BookOf(const std::string& device) { return Rows{device + "|" + std::to_string(kBookSize)}; }

  // The user's backups after `after_id` as "device|count".
  Rows BackupsSince(const std::string& uid, const std::string& after_id) {
    return env_->Column("SELECT device_id||'|'||count FROM sync_histories WHERE user_id = '" + uid +
                        "' AND id > " + after_id + " ORDER BY id");
  }

  // The warnings and errors logged so far.
  Rows Complaints() {
    Rows out;
    for (const auto& m : log_->last_raw()) {
      if (m.level >= spdlog::level::warn) out.emplace_back(m.payload.data(), m.payload.size());
    }
    return out;
  }

  std::shared_ptr<TestClock> clock_ = std::make_shared<TestClock>();
  std::unique_ptr<ServiceEnv> env_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> log_;
};

TEST_F(ScheduledPass, DecidesForEachUserWhetherABackupIsDue) {
  struct Dev {
    const char* suffix;  // the device id is "<user>-<suffix>"
    Kind kind;
  };
  struct Setting {
    std::optional<bool> enable;
    const char* device;
    int64_t days;
  };
  struct Backup {
    const char* device;
    int64_t age;  // nanoseconds before the clock (negative: after it)
  };
  struct Case {
    const char* name;
    std::vector<Dev> devices;
    std::optional<Setting> setting;
    std::vector<Backup> backups;  // stored in this order
    const char* want_from;        // the device backed up, or null for none
    const char* want_complaint;   // a warning or error expected for the user
  };
  const Case cases[] = {
      {"no backup yet is due", {{"a", Kind::kPhone}}, Setting{true, "a", 15}, {}, "a", nullptr},
      // Due at the pass nearest the due time: from half a pass interval
      // (of an hour) before it.
      {"half a pass short of one interval old is not due", {{"a", Kind::kPhone}}, Setting{true, "a", 1},
       {{"a", kDay - kHour / 2}}, nullptr, nullptr},
      {"one nanosecond more is due", {{"a", Kind::kPhone}}, Setting{true, "a", 1}, {{"a", kDay - kHour / 2 + 1}},
       "a", nullptr},
      {"a backup that ended 0.6 s after the pass a day ago is due", {{"a", Kind::kPhone}}, Setting{true, "a", 1},
       {{"a", kDay - kSlowSync}}, "a", nullptr},
      // Backups stamped after now were taken before the clock went back: the
      // newest one not after now counts, from any phone.
      {"only a backup 20 days ahead is due", {{"a", Kind::kPhone}}, Setting{true, "a", 1}, {{"a", -20 * kDay}}, "a",
       nullptr},
      {"a backup ahead does not hide an old one", {{"a", Kind::kPhone}, {"b", Kind::kPhone}}, Setting{true, "a", 1},
       {{"a", 3 * kDay}, {"b", -kHour}}, "a", nullptr},
      {"a backup ahead does not hide a recent one", {{"a", Kind::kPhone}, {"b", Kind::kPhone}},
       Setting{true, "a", 1}, {{"b", kHour}, {"a", -20 * kDay}}, nullptr, nullptr},
      {"switch off", {{"a", Kind::kPhone}}, Setting{false, "a", 1}, {{"a", 10 * kDay}}, nullptr, nullptr},
      {"switch absent", {{"a", Kind::kPhone}}, Setting{std::nullopt, "a", 1}, {{"a", 10 * kDay}}, nullptr, nullptr},
      {"no setting", {{"a", Kind::kPhone}}, std::nullopt, {}, nullptr, nullptr},
      {"setting names a phone that is offline", {{"a", Kind::kOffline}, {"b", Kind::kPhone}}, Setting{true, "a", 1},
       {}, nullptr, nullptr},
      {"only the phone the setting names", {{"a", Kind::kPhone}, {"b", Kind::kPhone}}, Setting{true, "a", 1}, {},
       "a", nullptr},
      {"target is not a mobile device", {{"a", Kind::kNotMobile}}, Setting{true, "a", 1}, {}, nullptr, nullptr},
      // The newest backup by time, from any phone, counts; it was stored first.
      {"a newer backup from another phone postpones", {{"a", Kind::kPhone}, {"b", Kind::kPhone}},
       Setting{true, "a", 1}, {{"b", kHour}, {"a", 3 * kDay}}, nullptr, nullptr},
      {"target refuses connections", {{"a", Kind::kUnreachable}}, Setting{true, "a", 1}, {}, nullptr,
       "设备到达预计时间，但无法获取联系人列表: "},
      {"target without an address", {{"a", Kind::kNoAddress}}, Setting{true, "a", 1}, {}, nullptr,
       "设备到达预计时间，但无法Dial: device not found"},
  };
  Fixture f;
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::vector<DeviceConfig> devices;
    for (const Dev& d : cases[i].devices) devices.push_back(Device(UserOf(i) + "-" + d.suffix, d.kind));
    f.users.push_back({UserOf(i), devices});
  }
  Start(std::move(f));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    if (c.setting) SaveSetting(UserOf(i), UserOf(i) + "-" + c.setting->device, c.setting->enable, c.setting->days);
    for (const Backup& b : c.backups) SaveBackup(UserOf(i), UserOf(i) + "-" + b.device, Clock().Add(-b.age));
  }
  const Rows settings = Settings();

  const std::vector<Rows> stored = PassStoring(std::size(cases));

  const Rows complaints = Complaints();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string uid = UserOf(i);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stored[i], c.want_from ? BookOf(uid + "-" + c.want_from) : Rows{});
    for (const Dev& d : c.devices) {
      const std::string id = uid + "-" + d.suffix;
      if (auto* phone = env_->platform().Phone(id)) {
        EXPECT_EQ(phone->Stats().contacts_calls, c.want_from && id == uid + "-" + c.want_from ? 1 : 0) << id;
      }
    }
    const std::string prefix = "[" + uid + " | " + uid + "-a] ";
    const bool complained = std::any_of(complaints.begin(), complaints.end(), [&](const std::string& line) {
      return c.want_complaint && line.rfind(prefix + c.want_complaint, 0) == 0;
    });
    EXPECT_EQ(complained, c.want_complaint != nullptr);
  }
  // Only the two unreachable targets were found due and failed.
  EXPECT_EQ(std::count_if(complaints.begin(), complaints.end(),
                          [](const std::string& line) {
                            return line.find("设备到达预计时间") != std::string::npos ||
                                   line.find("query latest scheduled history failed") != std::string::npos;
                          }),
            2)
      << ::testing::PrintToString(complaints);
  // A pass never writes a setting, not even its state text.
  EXPECT_EQ(Settings(), settings);
}

// A stored time the reader refuses (never written by the service, but a
// database restored from elsewhere or edited by hand can hold one) does not
// stop a user's scheduled backups: a backup whose update time does not read
// is passed over with a warning, and the newest one that reads decides.
TEST_F(ScheduledPass, AnUnreadableStoredTimeDoesNotStopTheUsersBackups) {
  struct Case {
    const char* name;
    std::vector<int64_t> ages;  // readable backups, stored first (nanoseconds before the clock)
    const char* table;          // then the newest backup, or the setting, gets `text` in `column`
    const char* column;
    const char* text;
    bool want_backup;
  };
  const Case cases[] = {
      {"a year past 2262 is the newest; the one before is due", {2 * kDay}, "sync_histories", "updatedAt",
       "2300-01-01 00:00:00+00:00", true},
      {"a leap second is the only backup", {}, "sync_histories", "updatedAt", "2016-12-31 23:59:60+00:00", true},
      {"offset minutes of 60 is the newest; the one before is not due", {kHour}, "sync_histories", "updatedAt",
       "2300-06-01 10:00:00+08:60", false},
      {"the newest backup's creation time", {}, "sync_histories", "createdAt", "2300-01-01 00:00:00+00:00", true},
      {"the setting's creation time", {}, "sync_statuses", "createdAt", "2300-01-01 00:00:00+00:00", true},
  };
  Fixture f;
  for (size_t i = 0; i < std::size(cases); ++i) f.users.push_back({UserOf(i), {Device(UserOf(i) + "-a", Kind::kPhone)}});
  Start(std::move(f));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string uid = UserOf(i);
    SaveSetting(uid, uid + "-a", true, 1);
    for (int64_t age : c.ages) SaveBackup(uid, uid + "-a", Clock().Add(-age));
    SaveBackup(uid, uid + "-a", Clock().Add(-2 * kDay));  // due by its time, were it read
    const std::string table = c.table;
    const std::string row = "(SELECT max(id) FROM " + table + " WHERE user_id = '" + uid + "')";
    ASSERT_TRUE(env_->db()
                    .Exec(db::Sql{"UPDATE " + table + " SET " + c.column + " = ? WHERE id = " + row,
                                  {std::string(c.text)}})
                    .ok());
  }
  const std::vector<Rows> stored = PassStoring(std::size(cases));
  const Rows complaints = Complaints();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string uid = UserOf(i);
    EXPECT_EQ(stored[i], c.want_backup ? BookOf(uid + "-a") : Rows{});
    // Only a passed-over backup is worth a warning; the setting's times and a
    // backup's other times are not read here.
    const bool passed_over = std::string(c.column) == "updatedAt";
    const bool warned = std::any_of(complaints.begin(), complaints.end(), [&](const std::string& line) {
      return line.rfind("[" + uid + " | " + uid + "-a] backup ", 0) == 0 &&
             line.find("passed over: sql: Scan error on column \"updatedAt\": unsupported time text " +
                       std::string(c.text)) != std::string::npos;
    });
    EXPECT_EQ(warned, passed_over) << ::testing::PrintToString(complaints);
  }
  EXPECT_EQ(std::count_if(complaints.begin(), complaints.end(),
                          [](const std::string& line) { return line.find("passed over") == std::string::npos; }),
            0)
      << ::testing::PrintToString(complaints);

  // The backups just taken start new intervals: the next pass takes none,
  // though the unreadable time still sorts first.
  const std::string after_first = LastBackupId();
  Pass();
  EXPECT_EQ(LastBackupId(), after_first);
}

TEST_F(ScheduledPass, DueFromHalfAPassBeforeTheIntervalAsTheClockMoves) {
  Start(platform_sim::OnePhoneFixture(platform_sim::GenerateContacts(kBookSize, 5)));
  // The PUT stores the setting and takes the first backup at once.
  auto r = env_->Put("/autosync/status", R"({"enable":true,"days":1})", "u1", "p1");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  auto first = models::Time::ParseDbText(env_->Column("SELECT updatedAt FROM sync_histories").at(0));
  ASSERT_TRUE(first);
  const Rows settings = Settings();

  SetClock(first->Add(kDay - kHour / 2));
  Pass();
  EXPECT_EQ(BackupsSince("u1", "0"), Rows{"p1|3"});

  SetClock(first->Add(kDay - kHour / 2 + 1));
  Pass();
  EXPECT_EQ(BackupsSince("u1", "0"), (Rows{"p1|3", "p1|3"}));

  // The new backup starts a new interval.
  Pass();
  EXPECT_EQ(BackupsSince("u1", "0"), (Rows{"p1|3", "p1|3"}));
  EXPECT_EQ(Settings(), settings);
}

TEST_F(ScheduledPass, GatewayErrorSkipsThePassQuietly) {
  Start(platform_sim::OnePhoneFixture(platform_sim::GenerateContacts(kBookSize, 5)));
  SaveSetting("u1", "p1", true, 1);  // due: no backup yet
  env_->platform().sim().Gateway().Shutdown();
  Pass();
  EXPECT_EQ(BackupsSince("u1", "0"), Rows{});
  EXPECT_EQ(env_->platform().Phone("p1")->Stats().contacts_calls, 0);
  EXPECT_EQ(Complaints(), Rows{});
}

TEST_F(ScheduledPass, ASilentPhoneEndsItsTaskWithTheLogLine) {
  Start(platform_sim::OnePhoneFixture(platform_sim::GenerateContacts(kBookSize, 5)),
        [](ServiceEnvOptions& o) { o.deadlines.stream_idle = std::chrono::milliseconds(300); });
  SaveSetting("u1", "p1", true, 1);  // due: no backup yet
  env_->platform().Phone("p1")->Update([](auto& c) { c.hold_contacts = true; });
  Pass();  // returns: the device task ended
  EXPECT_EQ(BackupsSince("u1", "0"), Rows{});
  EXPECT_EQ(Complaints(),
            Rows{"[u1 | p1] 设备到达预计时间，但无法获取联系人列表: 获取联系人失败: rpc error: code = "
                 "DeadlineExceeded desc = no contacts from the device for 300 ms"});
}

// Days of hourly passes on the service's clock, moved as a home server's
// clock moves, with a phone that takes 0.6 s (of real time, on that clock
// too) to send its book. The daily backup keeps the hour of the pass that
// took the first; a clock moved ahead gives one catch-up backup; a clock set
// back behind a stored backup does not stop the backups.
TEST_F(ScheduledPass, OneBackupADayAsTheClockMoves) {
  struct Case {
    const char* name;
    int64_t put_ahead;      // the clock during the PUT, ahead of the hours of the passes
    int jump_from;          // the pass from which the clock is moved (0: never)
    int64_t jump;           // by this much
    std::vector<int> want;  // the passes that take a backup
  };
  const Case cases[] = {
      {"a slow phone keeps its hour", 0, 0, 0, {24, 48, 72}},
      {"a backup stamped 20 days ahead, then the clock set back", 20 * kDay, 0, 0, {1, 25, 49}},
      {"the clock moved 10 days ahead", 0, 6, 10 * kDay, {6, 30, 54}},
  };
  constexpr int kPasses = 72;
  platform_sim::PhoneConfig slow;
  slow.batch_size = 0;  // the whole book in one message, sent after a pause
  slow.message_delay_ms = kSlowSync / 1'000'000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_.reset();
    Start(platform_sim::OnePhoneFixture(platform_sim::GenerateContacts(kBookSize, 5), slow));
    const models::Time start = models::Time::Now();
    clock_->Set(start.Add(c.put_ahead), true);
    auto r = env_->Put("/autosync/status", R"({"enable":true,"days":1})", "u1", "p1");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    const Rows put_backup = env_->Column("SELECT id||'|'||updatedAt FROM sync_histories");
    ASSERT_EQ(put_backup.size(), 1u);

    std::vector<int> took;
    for (int pass = 1; pass <= kPasses; ++pass) {
      const int64_t moved = c.jump_from != 0 && pass >= c.jump_from ? c.jump : 0;
      clock_->Set(start.Add(pass * kHour + moved), true);
      const std::string last_id = LastBackupId();
      Pass();
      const size_t stored = BackupsSince("u1", last_id).size();
      ASSERT_LE(stored, 1u) << "pass " << pass;
      if (stored == 1) took.push_back(pass);
    }
    EXPECT_EQ(took, c.want);

    // The stored times: each scheduled backup within 24.5 h of the one
    // before, and the PUT's backup as it was.
    std::vector<models::Time> times;
    for (const std::string& text : env_->Column("SELECT updatedAt FROM sync_histories ORDER BY id")) {
      auto t = models::Time::ParseDbText(text);
      ASSERT_TRUE(t) << text;
      times.push_back(*t);
    }
    EXPECT_EQ(times.size(), c.want.size() + 1);
    for (size_t i = 2; i < times.size(); ++i) {
      EXPECT_LE(times[i].UnixNanos() - times[i - 1].UnixNanos(), kDay + kHour / 2) << "backup " << i;
    }
    EXPECT_EQ(env_->Column("SELECT id||'|'||updatedAt FROM sync_histories ORDER BY id LIMIT 1"), put_backup);

    // The status shows the backup the next one counts from.
    r = env_->Get("/autosync/status", "u1", "p1");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(nlohmann::json::parse(r->body)["LatestSyncTime"], times.back().Rfc3339()) << r->body;
  }
}

TEST_F(ScheduledPass, DestroyingTheManagerStopsItsScheduler) {
  Start(platform_sim::OnePhoneFixture(platform_sim::GenerateContacts(kBookSize, 5)), [](ServiceEnvOptions& o) {
    o.autosync.start_scheduler = true;
    o.autosync.pass_interval = std::chrono::milliseconds(5);
  });
  platform_sim::GatewayServer& gw = env_->platform().sim().Gateway();
  for (int i = 0; i < 1000 && gw.Stats().list_uids_calls < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(gw.Stats().list_uids_calls, 2) << "the scheduler never ran";
  env_->service().autosync.reset();  // wakes the scheduler and joins it
  const int calls = gw.Stats().list_uids_calls;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // twenty intervals
  EXPECT_EQ(gw.Stats().list_uids_calls, calls) << "a pass ran after the manager was gone";
}

}  // namespace
}  // namespace e2e
