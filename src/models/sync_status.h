#ifndef ADDRIX_MODELS_SYNC_STATUS_H_
#define ADDRIX_MODELS_SYNC_STATUS_H_

#include <cstdint>

#include "models/base_model.h"
#include "models/enums.h"
#include "models/null_bool.h"

namespace models {

// One day as a count of nanoseconds, the unit of `SyncStatus::Duration`.
inline constexpr int64_t kDayNanos = 86400LL * 1000 * 1000 * 1000;

// A user's sync setting and state. The services keep one per user and find
// it by user id alone (the lowest ID when there are several).
struct SyncStatus : BaseModel, UserDevice {
  static constexpr const char* kTypeName = "SyncStatus";
  static constexpr const char* kTable = "sync_statuses";

  NullBool Enable;              // the scheduled sync's switch; absent counts as off
  int64_t Duration = 0;         // scheduled interval in nanoseconds
  SyncStatusType StatusType;    // state of the manual sync

  template <class V>
  static void Describe(V& v) {
    v.template Embed<BaseModel>("BaseModel");
    v.template Embed<UserDevice>("UserDevice");
    v.Field(&SyncStatus::Enable, "Enable", Column{"enable", "numeric"},
            R"(json:"enable" ts_doc:"是否开启同步状态")");
    v.Field(&SyncStatus::Duration, "Duration", Column{"duration", "integer"},
            R"(json:"duration" ts_doc:"同步的间隔")");
    v.Field(&SyncStatus::StatusType, "StatusType", Column{"status_type", "text"},
            R"(json:"status" ts_doc:"同步状态")");
  }
};

}  // namespace models

#endif  // ADDRIX_MODELS_SYNC_STATUS_H_
