#ifndef ADDRIX_MODELS_BASE_MODEL_H_
#define ADDRIX_MODELS_BASE_MODEL_H_

#include <cstdint>
#include <string>

#include "models/field.h"
#include "models/time.h"

namespace models {

// The common head of every stored record. DeletedAt is never set: deletes
// remove rows, and no query filters on it.
struct BaseModel {
  static constexpr const char* kTypeName = "BaseModel";

  uint64_t ID = 0;
  Time CreatedAt;
  Time UpdatedAt;
  NullTime DeletedAt;

  uint64_t GetID() const { return ID; }

  template <class V>
  static void Describe(V& v) {
    v.Field(&BaseModel::ID, "ID", Column{"id", "integer", Column::kPrimaryKey | Column::kIndexed},
            R"(json:"id")");
    v.Field(&BaseModel::CreatedAt, "CreatedAt", Column{"createdAt", "datetime", Column::kAutoCreateTime},
            R"(json:"createdAt")");
    v.Field(&BaseModel::UpdatedAt, "UpdatedAt",
            Column{"updatedAt", "datetime", Column::kAutoCreateTime | Column::kAutoUpdateTime},
            R"(json:"updatedAt")");
    v.Field(&BaseModel::DeletedAt, "DeletedAt", Column{"deletedAt", "datetime", Column::kIndexed},
            R"(json:"-")");
  }
};

// The owner of a record: user, device, and the device's model, which is never
// stored but filled from the user's end devices before some answers.
struct UserDevice {
  static constexpr const char* kTypeName = "UserDevice";

  std::string UserId;
  std::string DeviceId;
  std::string DeviceModel;

  void Fill(const std::string& model) { DeviceModel = model; }
  UserDevice& Get() { return *this; }
  const UserDevice& Get() const { return *this; }

  template <class V>
  static void Describe(V& v) {
    v.Field(&UserDevice::UserId, "UserId", Column{"user_id", "text"}, R"(json:"userId" ts_doc:"用户ID")");
    v.Field(&UserDevice::DeviceId, "DeviceId", Column{"device_id", "text"},
            R"(json:"deviceId" ts_doc:"设备ID，按照目前的设计，同用户只允许单用户同步，所以字段会被变更")");
    v.Field(&UserDevice::DeviceModel, "DeviceModel", kNotStored,
            R"(json:"deviceModel" ts_doc:"设备型号")");
  }
};

}  // namespace models

#endif  // ADDRIX_MODELS_BASE_MODEL_H_
