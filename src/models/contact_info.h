#ifndef ADDRIX_MODELS_CONTACT_INFO_H_
#define ADDRIX_MODELS_CONTACT_INFO_H_

#include <cstdint>
#include <string>

#include "models/base_model.h"
#include "models/string_array.h"

namespace models {

// One contact of one backup. SyncHistoryId is the ID of the backup that
// copied it (no foreign-key constraint); NativeId is the device's own id of
// the entry and may repeat across devices; Phones keeps the device's order.
struct ContactInfo : BaseModel, UserDevice {
  static constexpr const char* kTypeName = "ContactInfo";
  static constexpr const char* kTable = "contact_infos";

  uint64_t SyncHistoryId = 0;
  std::string NativeId;
  std::string Name;
  StringArray Phones;

  template <class V>
  static void Describe(V& v) {
    v.template Embed<BaseModel>("BaseModel");
    v.template Embed<UserDevice>("UserDevice");
    v.Field(&ContactInfo::SyncHistoryId, "SyncHistoryId", Column{"sync_history_id", "integer"},
            R"(json:"syncHistoryId" ts_doc:"同步的ID，标识当前的联系人属于那一次同步")");
    v.Field(&ContactInfo::NativeId, "NativeId", Column{"native_id", "text"},
            R"(json:"nativeId" ts_doc:"从设备上导出的联系人id，多个设备间可能重复")");
    v.Field(&ContactInfo::Name, "Name", Column{"name", "text"}, R"(json:"name" ts_doc:"联系人信息")");
    v.Field(&ContactInfo::Phones, "Phones", Column{"phones", "text"},
            R"(json:"phones" ts_doc:"电话号码，可能为多个")");
  }
};

}  // namespace models

#endif  // ADDRIX_MODELS_CONTACT_INFO_H_
