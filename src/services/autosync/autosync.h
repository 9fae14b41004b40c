#ifndef ADDRIX_SERVICES_AUTOSYNC_AUTOSYNC_H_
#define ADDRIX_SERVICES_AUTOSYNC_AUTOSYNC_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "http/engine.h"
#include "models/base_model.h"
#include "models/enums.h"
#include "models/time.h"
#include "services/kwoapi/kwoapi.h"
#include "tools/db/database.h"

namespace autosync {

// Sync settings, the manual sync and the hourly scheduled sync, under the
// route group "/autosync". Built once and shared by every request and by the
// scheduled task. Owns the scheduler thread and the per-device sync threads:
// Stop (and destruction) wakes the scheduler and joins them all (a sync in
// flight ends within its call deadlines, or when the calls are cancelled;
// pauses and sleeps are cut short).
class AutoSyncManager {
 public:
  // What the scheduled sync waits for and the clock it reads, which also
  // stamps every backup; tests change these to drive passes without waiting
  // an hour and to move the clock.
  struct Options {
    std::chrono::nanoseconds pass_interval = std::chrono::hours(1);
    std::chrono::nanoseconds task_pause = std::chrono::seconds(1);
    std::function<models::Time()> now = models::Time::Now;
    bool start_scheduler = true;
  };

  AutoSyncManager(db::Database& db, const kwoapi::KwoApiManager& apim, Options options);
  ~AutoSyncManager();  // Stop
  AutoSyncManager(const AutoSyncManager&) = delete;
  AutoSyncManager& operator=(const AutoSyncManager&) = delete;

  void Register(http::RouterGroup group);

  // Route steps.
  void mobileMiddleware(http::Context& c);
  void putStatus(http::Context& c);
  void getStatus(http::Context& c);
  void hdlSync(http::Context& c);

  // One immediate sync of the caller's device.
  util::Status doSync(const models::UserDevice& caller);
  // Writes the manual-sync state of the user's setting (and names the device).
  util::Status changeSyncStatusType(const models::UserDevice& ud, const models::SyncStatusType& state);
  // Stores one backup, history and contacts, in one transaction. The
  // contacts' texts are moved into the stored records, not copied.
  util::Status newHistory(const models::UserDevice& ud, kwoapi::Contacts contacts);

  // The scheduled sync: `synctask` runs passes, one per interval, until the
  // manager is destroyed; `RunPass` is one pass (it starts the device tasks
  // and does not wait).
  void synctask();
  void RunPass();
  void deviceSyncTask(const std::string& user_id, const std::string& device_id);
  // Waits until every device task started so far has ended (for tests).
  void WaitForDeviceTasks();
  // Starts `synctask` on the scheduler thread (NewAutoSync does, once).
  void StartScheduler();
  // Ends the scheduled sync for good: no pass or device task starts from
  // now on, and it returns once the scheduler and every device task have
  // ended. Safe from any thread; later calls return at once.
  void Stop();

 private:
  struct Task {
    std::thread thread;
    bool done = false;  // guarded by tasks_mu_
  };

  // Sleeps for `d` unless the manager is stopping; false then.
  bool SleepUnlessStopping(std::chrono::nanoseconds d);
  // Joins the device threads that have ended. Called with tasks_mu_ held.
  void ReapLocked();

  db::Database& db_;
  const kwoapi::KwoApiManager& apim_;
  const Options options_;

  std::mutex tasks_mu_;
  std::condition_variable tasks_cv_;  // a task ended, or stopping_ was set
  int running_tasks_ = 0;             // guarded by tasks_mu_
  bool stopping_ = false;             // guarded by tasks_mu_
  std::list<Task> tasks_;             // guarded by tasks_mu_
  std::thread scheduler_;  // set and taken with tasks_mu_ held
};

// At start-up no sync of this process runs yet, so every setting whose state
// reads "同步中" (syncing) was left so by a process that ended during a sync:
// each becomes "空闲中" (idle). Nothing else of the setting changes.
util::Status EndInterruptedSyncs(db::Executor& db);

// Builds the manager and starts the scheduled sync on a thread of its own.
std::unique_ptr<AutoSyncManager> NewAutoSync(db::Database& db, const kwoapi::KwoApiManager& apim,
                                             AutoSyncManager::Options options = AutoSyncManager::Options());

}  // namespace autosync

#endif  // ADDRIX_SERVICES_AUTOSYNC_AUTOSYNC_H_
