#include "services/autosync/autosync.h"

#include <limits>
#include <thread>

#include <spdlog/spdlog.h>

#include "models/contact_info.h"
#include "sdk/rpc/call.h"
#include "models/json_codec.h"
#include "models/sync_history.h"
#include "models/sync_status.h"
#include "services/autosync/types.h"
#include "tools/db/helpers.h"
#include "tools/helper/identity.h"

namespace autosync {
namespace {

constexpr uint64_t kDefaultDays = 15;
constexpr size_t kContactBatch = 50;

db::Sql UserCondition(const std::string& user_id) {
  models::SyncStatus cond;
  cond.UserId = user_id;
  return db::Where(cond);
}

// The user's newest backup from any device; NotFound when there is none.
util::Status LatestHistory(db::Executor& ex, const std::string& user_id, models::SyncHistory* out) {
  models::SyncHistory cond;
  cond.UserId = user_id;
  return db::First(ex, db::Where(cond), out, "`updatedAt` desc");
}

}  // namespace

AutoSyncManager::AutoSyncManager(db::Database& db, const kwoapi::KwoApiManager& apim, Options options)
    : db_(db), apim_(apim), options_(std::move(options)) {}

std::unique_ptr<AutoSyncManager> NewAutoSync(db::Database& db, const kwoapi::KwoApiManager& apim,
                                             AutoSyncManager::Options options) {
  bool start = options.start_scheduler;
  auto m = std::make_unique<AutoSyncManager>(db, apim, std::move(options));
  if (start) std::thread([m = m.get()] { m->synctask(); }).detach();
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
    c.AbortWithError(401, auth.status().message());
    return;
  }
  auto device = apim_.GetDeviceInfo(auth->device_id, auth->user_id);
  if (device.err) {
    c.AbortWithError(401, device.err.text());
    return;
  }
  if (!device->is_mobile()) {
    c.AbortWithStatus(400);
    return;
  }
  c.Next();
}

void AutoSyncManager::putStatus(http::Context& c) {
  models::UserDevice caller = helper::MustGetUserDevice(c);
  AutoSyncStatusPutReq req;
  std::string error = models::DecodeJsonBody(c.Body(), &req);
  if (!error.empty()) {
    c.AbortWithError(400, error);
    return;
  }
  // The interval is kept in nanoseconds; a day count whose interval does not
  // fit the 64-bit field is refused rather than stored wrapped.
  uint64_t days = req.Days != 0 ? req.Days : kDefaultDays;
  if (days > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / models::kDayNanos)) {
    c.AbortWithError(400, "days out of range: " + std::to_string(req.Days));
    return;
  }
  models::SyncStatus setting;
  util::Status s = db::FirstWithDefault(db_, UserCondition(caller.UserId), &setting);
  if (!s.ok()) {
    c.AbortWithError(400, s.message());
    return;
  }
  setting.Duration = static_cast<int64_t>(days) * models::kDayNanos;
  static_cast<models::UserDevice&>(setting) = caller;
  if (req.Enable) setting.Enable = models::NullBool::Of(*req.Enable);
  s = db::UpdateOrCreate(db_, &setting);
  if (!s.ok()) {
    c.AbortWithError(400, s.message());
    return;
  }
  if (req.Enable && *req.Enable) {
    std::string err = doSync(caller);
    if (!err.empty()) {
      c.AbortWithError(500, err);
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
    res.LatestSyncTime = models::Time::Now();
    c.JSON(200, models::ToJson(res));
    return;
  }
  if (!s.ok()) {
    c.AbortWithError(400, s.message());
    return;
  }
  models::SyncHistory latest;
  res.LatestSyncTime = LatestHistory(db_, caller.UserId, &latest).ok() ? latest.UpdatedAt : models::Time::Now();
  res.Enable = setting.Enable.IsTrue();
  res.Days = static_cast<uint64_t>(setting.Duration / models::kDayNanos);
  res.Status = setting.StatusType;
  res.SyncTargetDeviceID = setting.DeviceId;
  c.JSON(200, models::ToJson(res));
}

void AutoSyncManager::hdlSync(http::Context& c) {
  models::UserDevice caller = helper::MustGetUserDevice(c);
  std::string err = doSync(caller);
  if (!err.empty()) {
    c.AbortWithError(500, err);
    return;
  }
  c.Status(200);
}

std::string AutoSyncManager::doSync(const models::UserDevice& caller) {
  // However the sync ends, the state returns to idle (its error is ignored).
  struct BackToIdle {
    AutoSyncManager* m;
    const models::UserDevice& ud;
    ~BackToIdle() { m->changeSyncStatusType(ud, models::kSyncStatusIdle); }
  } back_to_idle{this, caller};

  util::Status s = changeSyncStatusType(caller, models::kSyncStatusSyncing);
  if (!s.ok()) return s.message();
  auto proxy = apim_.DialDevice(caller.DeviceId, caller.UserId);
  if (proxy.err) return proxy.err.text();
  auto contacts = kwoapi::GetContacts(*proxy);
  if (contacts.err) return contacts.err.text();
  s = newHistory(caller, *contacts);
  if (!s.ok()) return s.message();
  return "";
}

util::Status AutoSyncManager::changeSyncStatusType(const models::UserDevice& ud, const models::SyncStatusType& state) {
  return db_.Exec(db::Sql{
      "UPDATE `sync_statuses` SET `user_id`=?,`device_id`=?,`status_type`=?,`updatedAt`=? WHERE `user_id` = ?",
      {ud.UserId, ud.DeviceId, state.value, models::Time::Now().DbText(), ud.UserId}});
}

util::Status AutoSyncManager::newHistory(const models::UserDevice& ud, const kwoapi::Contacts& contacts) {
  return db_.Transaction([&](db::Executor& tx) {
    models::SyncHistory history;
    static_cast<models::UserDevice&>(history) = ud;
    history.Count = contacts.size();
    util::Status s = db::Create(tx, &history);
    if (!s.ok()) return s;
    std::vector<models::ContactInfo> rows(contacts.size());
    for (size_t i = 0; i < contacts.size(); ++i) {
      const auto& c = contacts[i];
      models::ContactInfo& row = rows[i];
      static_cast<models::UserDevice&>(row) = ud;
      row.NativeId = c.id();
      row.SyncHistoryId = history.ID;
      row.Name = c.name();
      if (c.phones().empty()) row.Phones = models::StringArray::Null();
      else row.Phones.items.assign(c.phones().begin(), c.phones().end());
    }
    return db::CreateInBatches(tx, rows, kContactBatch);
  });
}

void AutoSyncManager::synctask() {
  while (true) {
    std::this_thread::sleep_for(options_.pass_interval);
    RunPass();
  }
}

void AutoSyncManager::RunPass() {
  namespace common = corvane::apis::common;
  const sdk::APIGateway& gw = apim_.gw();
  grpc::ClientContext uids_ctx;
  auto uids = sdk::rpc::Call(*gw.Users, &sdk::common::UserManagerClient::ListUIDs, uids_ctx,
                             common::ListUIDsRequest());
  if (uids.err) return;  // skipped silently; the next pass tries again
  for (const auto& uid : uids->uids()) {
    grpc::ClientContext ctx;
    common::ListEndDeviceRequest req;
    req.set_uid(uid);
    auto devices = sdk::rpc::Call(*gw.Devices, &sdk::common::EndDeviceServiceClient::ListEndDevices, ctx, req);
    if (devices.err) continue;
    for (const auto& d : devices->devices()) {
      if (!d.is_mobile() || !d.is_online()) continue;
      {
        std::lock_guard<std::mutex> lock(tasks_mu_);
        ++running_tasks_;
      }
      std::thread([this, uid = std::string(uid), id = d.unique_deivce_id()] {
        deviceSyncTask(uid, id);
        std::lock_guard<std::mutex> lock(tasks_mu_);
        if (--running_tasks_ == 0) tasks_cv_.notify_all();
      }).detach();
    }
  }
}

void AutoSyncManager::WaitForDeviceTasks() {
  std::unique_lock<std::mutex> lock(tasks_mu_);
  tasks_cv_.wait(lock, [this] { return running_tasks_ == 0; });
}

void AutoSyncManager::deviceSyncTask(const std::string& user_id, const std::string& device_id) {
  struct PauseAtEnd {
    std::chrono::nanoseconds pause;
    ~PauseAtEnd() { std::this_thread::sleep_for(pause); }
  } pause_at_end{options_.task_pause};

  models::SyncStatus setting;
  if (!db::First(db_, UserCondition(user_id), &setting).ok()) return;
  if (!setting.Enable.IsTrue() || setting.DeviceId != device_id) return;

  models::SyncHistory latest;
  util::Status s = LatestHistory(db_, user_id, &latest);
  if (!s.ok() && !s.IsNotFound()) {
    SPDLOG_ERROR("query latest scheduled history failed: {}", s.message());
    return;
  }
  models::Time last = s.ok() ? latest.UpdatedAt : models::Time();
  if (!(last.Add(setting.Duration) < options_.now())) return;  // due strictly after the interval

  models::UserDevice ud;
  ud.UserId = user_id;
  ud.DeviceId = device_id;
  auto proxy = apim_.DialDevice(device_id, user_id);
  if (proxy.err) {
    SPDLOG_WARN("[{} | {}] 设备到达预计时间，但无法Dial: {}", user_id, device_id, proxy.err.text());
    return;
  }
  auto contacts = kwoapi::GetContacts(*proxy);
  if (contacts.err) {
    SPDLOG_ERROR("[{} | {}] 设备到达预计时间，但无法获取联系人列表: {}", user_id, device_id, contacts.err.text());
    return;
  }
  s = newHistory(ud, *contacts);
  if (!s.ok()) SPDLOG_ERROR("[{} | {}] 设备到达预计时间，但备份失败: {}", user_id, device_id, s.message());
}

}  // namespace autosync
