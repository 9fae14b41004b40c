#ifndef ADDRIX_SERVICES_KWOAPI_FILL_USER_DEVICE_H_
#define ADDRIX_SERVICES_KWOAPI_FILL_USER_DEVICE_H_

#include <vector>

#include "models/base_model.h"
#include "sdk/gateway.h"
#include "sdk/rpc/error.h"

namespace kwoapi {

// Sets the device model of every record to the name (or, when the name is
// empty, the model) of the user's end device with the record's device id;
// the last matching device wins, and records of devices no longer listed
// keep an empty model. All records belong to the user of the first one. An
// empty list makes no remote call; a failed call leaves the records as they were.
sdk::rpc::Error FillUserDevices(const sdk::APIGateway& gw, std::vector<models::UserDevice*>& records);

template <class R>
sdk::rpc::Error FillUserDevice(const sdk::APIGateway& gw, std::vector<R>& records) {
  std::vector<models::UserDevice*> parts;
  parts.reserve(records.size());
  for (auto& r : records) parts.push_back(&r.Get());
  return FillUserDevices(gw, parts);
}

}  // namespace kwoapi

#endif  // ADDRIX_SERVICES_KWOAPI_FILL_USER_DEVICE_H_
