#include "tools/helper/identity.h"

#include <stdexcept>

namespace helper {

std::string GetUserId(const http::Context& c) { return c.Header(kUserIdHeader); }

std::string GetDeviceId(const http::Context& c) { return c.Header(kDeviceIdHeader); }

AuthInfo GetAuthInfo(const http::Context& c) {
  AuthInfo info{GetDeviceId(c), GetUserId(c), ""};
  if (info.device_id.empty() || info.user_id.empty()) return AuthInfo{"", "", kEmptyIdentity};
  return info;
}

models::UserDevice MustGetUserDevice(const http::Context& c) {
  AuthInfo info = GetAuthInfo(c);
  if (!info.error.empty()) throw std::runtime_error(info.error);
  models::UserDevice ud;
  ud.UserId = info.user_id;
  ud.DeviceId = info.device_id;
  return ud;
}

}  // namespace helper
