/*
 * Holds a response body with a single count and describes its field to a visitor, which can then
 * handle the type without naming the member.
 */
#ifndef ADDRIX_SERVICES_HISTORY_TYPES_H_
#define ADDRIX_SERVICES_HISTORY_TYPES_H_

#include <cstdint>

#include "models/field.h"

namespace history {

// The answer of GET /history/times.
struct SyncHistoryTimesRes {
  static constexpr const char* kTypeName = "SyncHistoryTimesRes";

  uint64_t Count = 0;

  template <class V>
  static void Describe(V& v) {
    // The JSON key is lower-case "count", unlike the field name.
    v.Field(&SyncHistoryTimesRes::Count, "Count", models::kNotStored,
            R"(json:"count" ts_doc:"当前自然月同步的次数")");
  }
};

}  // namespace history

#endif  // ADDRIX_SERVICES_HISTORY_TYPES_H_
