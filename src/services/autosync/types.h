/*
 * Defines the JSON bodies that set and report a user's sync settings. Each struct lists its fields
 * to a visitor through a static template, pairing every member pointer with its JSON key, so a new
 * field must be added there too.
 */
#ifndef ADDRIX_SERVICES_AUTOSYNC_TYPES_H_
#define ADDRIX_SERVICES_AUTOSYNC_TYPES_H_

#include <cstdint>
#include <optional>
#include <string>

#include "models/enums.h"
#include "models/field.h"
#include "models/time.h"

namespace autosync {

// The JSON body of PUT /autosync/status.
struct AutoSyncStatusPutReq {
  static constexpr const char* kTypeName = "AutoSyncStatusPutReq";

  std::optional<bool> Enable;  // absent when the key is missing or null
  // Stays 0 when the key is absent, so unlike Enable, a missing value and an explicit 0 look the
  // same.
  uint64_t Days = 0;

  template <class V>
  static void Describe(V& v) {
    v.Field(&AutoSyncStatusPutReq::Enable, "Enable", models::kNotStored,
            R"(json:"enable,omitempty" ts_doc:"是否开启同步状态")");
    v.Field(&AutoSyncStatusPutReq::Days, "Days", models::kNotStored,
            R"(json:"days,omitempty" ts_doc:"同步的间隔，以天数为单位")");
  }
};

// The answer of GET /autosync/status.
struct AutoSyncStatusRes {
  static constexpr const char* kTypeName = "AutoSyncStatusRes";

  bool Enable = false;
  // Whole days, while BackupDue counts int64 nanoseconds, which hold at most 106,751 days.
  uint64_t Days = 0;
  models::SyncStatusType Status;
  std::string SyncTargetDeviceID;
  models::Time LatestSyncTime;

  template <class V>
  static void Describe(V& v) {
    v.Field(&AutoSyncStatusRes::Enable, "Enable", models::kNotStored,
            R"(json:"enable" ts_doc:"是否开启自动同步")");
    v.Field(&AutoSyncStatusRes::Days, "Days", models::kNotStored,
            R"(json:"days" ts_doc:"同步的间隔，以天数为单位")");
    v.Field(&AutoSyncStatusRes::Status, "Status", models::kNotStored, R"(json:"status" ts_doc:"同步的状态")");
    v.Field(&AutoSyncStatusRes::SyncTargetDeviceID, "SyncTargetDeviceID", models::kNotStored,
            R"(json:"syncTargetDeviceID" ts_doc:"同步目标设备ID")");
    // This key starts with a capital, unlike the others; changing its case would rename it for
    // clients.
    v.Field(&AutoSyncStatusRes::LatestSyncTime, "LatestSyncTime", models::kNotStored,
            R"(json:"LatestSyncTime" ts_doc:"最新同步时间")");
  }
};

}  // namespace autosync

#endif  // ADDRIX_SERVICES_AUTOSYNC_TYPES_H_
