#include "tools/helper/identity.h"

#include <stdexcept>

namespace helper {

std::string GetUserId(const http::Context& c) { return c.Header(kUserIdHeader); }

std::string GetDeviceId(const http::Context& c) { return c.Header(kDeviceIdHeader); }

util::StatusOr<AuthInfo> GetAuthInfo(const http::Context& c) {
  AuthInfo info{GetDeviceId(c), GetUserId(c)};
  if (info.device_id.empty() || info.user_id.empty()) {
    return util::Status::PermissionDenied(kEmptyIdentity);
  }
  return info;
}

models::UserDevice MustGetUserDevice(const http::Context& c) {
  util::StatusOr<AuthInfo> info = GetAuthInfo(c);
  if (!info.ok()) throw std::runtime_error(info.status().message());
  models::UserDevice ud;
  ud.UserId = info->user_id;
  ud.DeviceId = info->device_id;
  return ud;
}

}  // namespace helper
