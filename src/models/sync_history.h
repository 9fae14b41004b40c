#ifndef ADDRIX_MODELS_SYNC_HISTORY_H_
#define ADDRIX_MODELS_SYNC_HISTORY_H_

#include <cstdint>

#include "models/base_model.h"

namespace models {

// One backup of one device's address book. Written once, together with its
// contacts, and never updated.
struct SyncHistory : BaseModel, UserDevice {
  static constexpr const char* kTypeName = "SyncHistory";
  static constexpr const char* kTable = "sync_histories";

  uint64_t Count = 0;  // contacts copied in this backup

  template <class V>
  static void Describe(V& v) {
    v.template Embed<BaseModel>("BaseModel");
    v.template Embed<UserDevice>("UserDevice");
    v.Field(&SyncHistory::Count, "Count", Column{"count", "integer"},
            R"(json:"count" ts_doc:"当前同步状态下，同步联系人的总数")");
  }
};

}  // namespace models

#endif  // ADDRIX_MODELS_SYNC_HISTORY_H_
