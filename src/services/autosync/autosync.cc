#include "services/autosync/autosync.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <thread>

#include <spdlog/spdlog.h>

#include "models/contact_info.h"
#include "models/json_codec.h"
#include "models/json_text.h"
#include "models/sync_history.h"
#include "models/sync_status.h"
#include "services/autosync/schedule.h"
#include "services/autosync/types.h"
#include "tools/db/helpers.h"
#include "tools/helper/identity.h"

namespace autosync {
namespace {

constexpr uint64_t kDefaultDays = 15;
constexpr size_t kContactBatch = 50;

// What each route answers when it fails, in one place. Failures carry no
// body; all but kNotMobile attach their error to the request.
constexpr int kNoIdentity = 401;     // identity headers missing or malformed
constexpr int kUnknownDevice = 401;  // the device look-up failed or found nothing
constexpr int kNotMobile = 400;      // the caller's device is not a phone
constexpr int kBadBody = 400;        // the JSON body does not decode, or days is out of range
constexpr int kDatabaseError = 400;  // reading or writing the setting failed
constexpr int kSyncFailed = 500;     // the sync itself failed

db::Sql UserCondition(const std::string& user_id) {
  models::SyncStatus cond;
  cond.UserId = user_id;
  return db::Where(cond);
}

// The user's setting (the lowest id) as the scheduled sync decides by it:
// switch, interval and device. Only those columns are read, so a time of the
// setting that does not read cannot stop the user's scheduled backups.
util::Status ScheduleOf(db::Executor& ex, const std::string& user_id, models::SyncStatus* out) {
  bool found = false;
  util::Status read;
  util::Status s = ex.Query(db::Sql{"SELECT `enable`,`duration`,`device_id` FROM `sync_statuses` "
                                    "WHERE `user_id` = ? ORDER BY `id` LIMIT 1",
                                    {user_id}},
                            [&](const db::Row& row) {
                              found = true;
                              read = db::ReadRow(row, out);  // the selected columns only
                            });
  if (s.ok()) s = read;
  if (s.ok() && !found) s = util::Status::NotFound("record not found");
  return s;
}

// The update time of the user's newest backup from any device (by
// "updatedAt desc", then id) that is not after `now`; NotFound when there is
// none. Only that column is read. A backup stamped after `now` was taken
// before the clock went back: it is passed over (and stays as it is), and the
// backups taken since count. A time that does not read (a year past 2262, a
// leap second, an offset of 60 minutes: never written here, but a database
// restored from elsewhere or edited by hand can hold one) is passed over too,
// and the first such row's error goes to `*passed_over`. Counting from either
// would stop the user's scheduled backups (for good, or until the clock
// caught up), since such a row sorts first on every pass.
util::StatusOr<models::Time> LatestBackupTime(db::Executor& ex, const std::string& user_id, models::Time now,
                                              util::Status* passed_over) {
  constexpr int64_t kRows = 8;  // per query; the first row nearly always counts
  for (int64_t offset = 0;; offset += kRows) {
    int64_t rows = 0;
    std::optional<models::Time> found;
    util::Status s = ex.Query(db::Sql{"SELECT `id`,`updatedAt` FROM `sync_histories` WHERE `user_id` = ? "
                                      "ORDER BY `updatedAt` desc,`id` LIMIT ? OFFSET ?",
                                      {user_id, kRows, offset}},
                              [&](const db::Row& row) {
                                ++rows;
                                if (found) return;
                                models::Time t;
                                util::Status r = db::FromColumn(row, 1, &t);
                                if (r.ok()) {
                                  if (!(now < t)) found = t;
                                } else if (passed_over->ok()) {
                                  *passed_over = util::Status::Error("backup " + std::to_string(row.Int(0)) +
                                                                     " passed over: " +
                                                                     db::ScanError("updatedAt", r).message());
                                }
                              });
    if (!s.ok()) return s;
    if (found) return *found;
    if (rows < kRows) return util::Status::NotFound("record not found");
  }
}

}  // namespace

AutoSyncManager::AutoSyncManager(db::Database& db, const kwoapi::KwoApiManager& apim, Options options)
    : db_(db), apim_(apim), options_(std::move(options)) {}

AutoSyncManager::~AutoSyncManager() { Stop(); }

void AutoSyncManager::StartScheduler() {
  std::lock_guard<std::mutex> lock(tasks_mu_);
  if (!stopping_ && !scheduler_.joinable()) scheduler_ = std::thread([this] { synctask(); });
}

void AutoSyncManager::Stop() {
  std::thread scheduler;
  {
    std::lock_guard<std::mutex> lock(tasks_mu_);
    stopping_ = true;
    scheduler.swap(scheduler_);
  }
  tasks_cv_.notify_all();
  if (scheduler.joinable()) scheduler.join();
  // No pass runs now, so no task is added while these are joined. A task's
  // node moves with the list, so its thread still finds it when it ends.
  std::list<Task> tasks;
  {
    std::lock_guard<std::mutex> lock(tasks_mu_);
    tasks.swap(tasks_);
  }
  for (Task& t : tasks) t.thread.join();
}

util::Status EndInterruptedSyncs(db::Executor& db) {
  return db.Exec(db::Sql{"UPDATE `sync_statuses` SET `status_type`=? WHERE `status_type` = ?",
                         {models::kSyncStatusIdle.value, models::kSyncStatusSyncing.value}});
}

std::unique_ptr<AutoSyncManager> NewAutoSync(db::Database& db, const kwoapi::KwoApiManager& apim,
                                             AutoSyncManager::Options options) {
  bool start = options.start_scheduler;
  auto m = std::make_unique<AutoSyncManager>(db, apim, std::move(options));
  if (start) m->StartScheduler();
  return m;
}

void AutoSyncManager::Register(http::RouterGroup group) {
  auto mobile = [this](http::Context& c) { mobileMiddleware(c); };
  group.PUT("/status", mobile, [this](http::Context& c) { putStatus(c); });
  group.GET("/status", [this](http::Context& c) { getStatus(c); });
  group.POST("/sync", mobile, [this](http::Context& c) { hdlSync(c); });
}

void AutoSyncManager::mobileMiddleware(http::Context& c) {
  util::StatusOr<helper::AuthInfo> auth = helper::GetAuthInfo(c);
  if (!auth.ok()) {
    c.AbortWithError(kNoIdentity, auth.status().message());
    return;
  }
  auto device = apim_.GetDeviceInfo(auth->device_id, auth->user_id);
  if (!device.ok()) {
    c.AbortWithError(kUnknownDevice, device.status().message());
    return;
  }
  if (!device->is_mobile) {
    c.AbortWithStatus(kNotMobile);
    return;
  }
  c.Next();
}

void AutoSyncManager::putStatus(http::Context& c) {
  models::UserDevice caller = helper::MustGetUserDevice(c);
  AutoSyncStatusPutReq req;
  util::Status decoded = models::DecodeJsonBody(c.Body(), &req);
  if (!decoded.ok()) {
    c.AbortWithError(kBadBody, decoded.message());
    return;
  }
  // The interval is kept in nanoseconds; a day count whose interval does not
  // fit the 64-bit field is refused rather than stored wrapped.
  uint64_t days = req.Days != 0 ? req.Days : kDefaultDays;
  if (days > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / models::kDayNanos)) {
    c.AbortWithError(kBadBody, "days out of range: " + std::to_string(req.Days));
    return;
  }
  models::SyncStatus setting;
  util::Status s = db::FirstWithDefault(db_, UserCondition(caller.UserId), &setting);
  if (!s.ok()) {
    c.AbortWithError(kDatabaseError, s.message());
    return;
  }
  setting.Duration = static_cast<int64_t>(days) * models::kDayNanos;
  static_cast<models::UserDevice&>(setting) = caller;
  if (req.Enable) setting.Enable = models::NullBool::Of(*req.Enable);
  s = db::UpdateOrCreate(db_, &setting);
  if (!s.ok()) {
    c.AbortWithError(kDatabaseError, s.message());
    return;
  }
  if (req.Enable && *req.Enable) {
    s = doSync(caller);
    if (!s.ok()) {
      c.AbortWithError(kSyncFailed, s.message());
      return;
    }
  }
  c.Status(200);
}

void AutoSyncManager::getStatus(http::Context& c) {
  models::UserDevice caller = helper::MustGetUserDevice(c);
  models::SyncStatus setting;
  util::Status s = db::First(db_, UserCondition(caller.UserId), &setting);
  AutoSyncStatusRes res;
  if (s.IsNotFound() || (s.ok() && setting.DeviceId != caller.DeviceId)) {
    // No setting, or one that names another device: this device is not synced.
    res.Enable = false;
    res.Days = kDefaultDays;
    res.Status = models::kSyncStatusIdle;
    res.SyncTargetDeviceID = s.ok() ? setting.DeviceId : "";
    res.LatestSyncTime = options_.now();
    c.JSONText(200, models::ToJsonText(res));
    return;
  }
  if (!s.ok()) {
    c.AbortWithError(kDatabaseError, s.message());
    return;
  }
  // The backup the scheduled sync counts its interval from.
  const models::Time now = options_.now();
  util::Status passed_over;
  util::StatusOr<models::Time> latest = LatestBackupTime(db_, caller.UserId, now, &passed_over);
  if (!passed_over.ok()) c.Error(passed_over.message());
  res.LatestSyncTime = latest.ok() ? *latest : now;
  res.Enable = setting.Enable.IsTrue();
  res.Days = static_cast<uint64_t>(setting.Duration / models::kDayNanos);
  res.Status = setting.StatusType;
  res.SyncTargetDeviceID = setting.DeviceId;
  c.JSONText(200, models::ToJsonText(res));
}

void AutoSyncManager::hdlSync(http::Context& c) {
  models::UserDevice caller = helper::MustGetUserDevice(c);
  util::Status s = doSync(caller);
  if (!s.ok()) {
    c.AbortWithError(kSyncFailed, s.message());
    return;
  }
  c.Status(200);
}

util::Status AutoSyncManager::doSync(const models::UserDevice& caller) {
  // However the sync ends, the state returns to idle (its error is ignored).
  struct BackToIdle {
    AutoSyncManager* m;
    const models::UserDevice& ud;
    ~BackToIdle() { static_cast<void>(m->changeSyncStatusType(ud, models::kSyncStatusIdle)); }
  } back_to_idle{this, caller};

  util::Status s = changeSyncStatusType(caller, models::kSyncStatusSyncing);
  if (!s.ok()) return s;
  auto device = apim_.DialDevice(caller.DeviceId, caller.UserId);
  if (!device.ok()) return device.status();
  auto contacts = apim_.GetContacts(*device);
  if (!contacts.ok()) return contacts.status();
  return newHistory(caller, std::move(*contacts));
}

util::Status AutoSyncManager::changeSyncStatusType(const models::UserDevice& ud, const models::SyncStatusType& state) {
  return db_.Exec(db::Sql{
      "UPDATE `sync_statuses` SET `user_id`=?,`device_id`=?,`status_type`=?,`updatedAt`=? WHERE `user_id` = ?",
      {ud.UserId, ud.DeviceId, state.value, models::Time::Now().DbText(), ud.UserId}});
}

util::Status AutoSyncManager::newHistory(const models::UserDevice& ud, kwoapi::Contacts contacts) {
  return db_.Transaction([&](db::Executor& tx) {
    models::SyncHistory history;
    static_cast<models::UserDevice&>(history) = ud;
    history.Count = contacts.size();
    // The backup's time is the one the scheduled sync counts its interval
    // from: both read the same clock.
    history.CreatedAt = history.UpdatedAt = options_.now();
    util::Status s = db::Create(tx, &history);
    if (!s.ok()) return s;
    // One batch of records at a time, refilled for the next batch: the
    // contacts' texts are moved in, and no record is made per contact.
    std::vector<models::ContactInfo> rows(std::min(kContactBatch, contacts.size()));
    for (models::ContactInfo& row : rows) {
      static_cast<models::UserDevice&>(row) = ud;
      row.SyncHistoryId = history.ID;
    }
    db::BatchInserter<models::ContactInfo> inserter(tx, kContactBatch, db::Ids::kSkip);  // the ids are not used
    for (size_t start = 0; start < contacts.size(); start += kContactBatch) {
      const size_t n = std::min(kContactBatch, contacts.size() - start);
      for (size_t i = 0; i < n; ++i) {
        kwoapi::Contact& c = contacts[start + i];
        models::ContactInfo& row = rows[i];
        row.NativeId = std::move(c.id);
        row.Name = std::move(c.name);
        row.Phones.null = c.phones.empty();
        row.Phones.items = std::move(c.phones);
      }
      s = inserter.Insert(rows.data(), n);
      if (!s.ok()) return s;
    }
    return util::Status();
  });
}

bool AutoSyncManager::SleepUnlessStopping(std::chrono::nanoseconds d) {
  std::unique_lock<std::mutex> lock(tasks_mu_);
  return !tasks_cv_.wait_for(lock, d, [this] { return stopping_; });
}

void AutoSyncManager::synctask() {
  while (SleepUnlessStopping(options_.pass_interval)) RunPass();
}

void AutoSyncManager::RunPass() {
  auto uids = apim_.ListUIDs();
  if (!uids.ok()) return;  // skipped silently; the next pass tries again
  for (const std::string& uid : *uids) {
    auto devices = apim_.ListEndDevices(uid);
    if (!devices.ok()) continue;
    for (const kwoapi::EndDevice& d : *devices) {
      if (!d.is_mobile || !d.is_online) continue;
      std::lock_guard<std::mutex> lock(tasks_mu_);
      if (stopping_) return;
      ReapLocked();
      ++running_tasks_;
      Task& task = tasks_.emplace_back();
      task.thread = std::thread([this, &task, uid, id = d.id] {
        deviceSyncTask(uid, id);
        std::lock_guard<std::mutex> lock(tasks_mu_);
        task.done = true;
        --running_tasks_;
        tasks_cv_.notify_all();
      });
    }
  }
}

void AutoSyncManager::ReapLocked() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (!it->done) {
      ++it;
      continue;
    }
    it->thread.join();
    it = tasks_.erase(it);
  }
}

void AutoSyncManager::WaitForDeviceTasks() {
  std::unique_lock<std::mutex> lock(tasks_mu_);
  tasks_cv_.wait(lock, [this] { return running_tasks_ == 0; });
}

void AutoSyncManager::deviceSyncTask(const std::string& user_id, const std::string& device_id) {
  struct PauseAtEnd {
    AutoSyncManager* m;
    ~PauseAtEnd() { m->SleepUnlessStopping(m->options_.task_pause); }
  } pause_at_end{this};

  models::SyncStatus setting;
  if (!ScheduleOf(db_, user_id, &setting).ok()) return;
  if (!setting.Enable.IsTrue() || setting.DeviceId != device_id) return;

  const models::Time now = options_.now();
  util::Status passed_over;
  util::StatusOr<models::Time> latest = LatestBackupTime(db_, user_id, now, &passed_over);
  if (!passed_over.ok()) SPDLOG_WARN("[{} | {}] {}", user_id, device_id, passed_over.message());
  if (!latest.ok() && !latest.status().IsNotFound()) {
    SPDLOG_ERROR("query latest scheduled history failed: {}", latest.status().message());
    return;
  }
  std::optional<models::Time> last;
  if (latest.ok()) last = *latest;
  if (!BackupDue(last, setting.Duration, now, options_.pass_interval)) return;

  models::UserDevice ud;
  ud.UserId = user_id;
  ud.DeviceId = device_id;
  auto device = apim_.DialDevice(device_id, user_id);
  if (!device.ok()) {
    SPDLOG_WARN("[{} | {}] 设备到达预计时间，但无法Dial: {}", user_id, device_id, device.status().message());
    return;
  }
  auto contacts = apim_.GetContacts(*device);
  if (!contacts.ok()) {
    SPDLOG_ERROR("[{} | {}] 设备到达预计时间，但无法获取联系人列表: {}", user_id, device_id,
                 contacts.status().message());
    return;
  }
  util::Status s = newHistory(ud, std::move(*contacts));
  if (!s.ok()) SPDLOG_ERROR("[{} | {}] 设备到达预计时间，但备份失败: {}", user_id, device_id, s.message());
}

}  // namespace autosync
