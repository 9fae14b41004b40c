/*
 * Adapts a vector of records to FillUserDevices by collecting a pointer to the part each record
 * returns from Get().
 */
#ifndef ADDRIX_SERVICES_KWOAPI_FILL_USER_DEVICE_H_
#define ADDRIX_SERVICES_KWOAPI_FILL_USER_DEVICE_H_

#include <vector>

#include "models/base_model.h"
#include "services/kwoapi/kwoapi.h"

namespace kwoapi {

// KwoApiManager::FillUserDevices over any records that hold a UserDevice.
template <class R>
util::Status FillUserDevice(const KwoApiManager& apim, std::vector<R>& records) {
  std::vector<models::UserDevice*> parts;
  parts.reserve(records.size());
  // The pointers are good only while the elements of `records` stay in place.
  for (auto& r : records) parts.push_back(&r.Get());
  return apim.FillUserDevices(parts);
}

}  // namespace kwoapi

#endif  // ADDRIX_SERVICES_KWOAPI_FILL_USER_DEVICE_H_
