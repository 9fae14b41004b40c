/*
 * Reads the caller's identity from two request headers, with CheckIdentityHeaders as a separate
 * test of their bytes that the getters do not run themselves.
 */
#include "tools/helper/identity.h"

#include <stdexcept>

namespace helper {

std::string GetUserId(const http::Context& c) { return c.Header(kUserIdHeader); }

std::string GetDeviceId(const http::Context& c) { return c.Header(kDeviceIdHeader); }

util::Status CheckIdentityHeaders(const http::Context& c) {
  for (const char* name : {kUserIdHeader, kDeviceIdHeader}) {
    // The header map compares names without regard to letter case.
    auto [it, end] = c.Request().headers.equal_range(name);
    for (; it != end; ++it) {
      // The bytes must be unsigned: where char is signed, the bytes of a UTF-8 name would be
      // negative, fall below 0x20 and be refused. Every repeated header is checked, not just the
      // first.
      for (unsigned char b : it->second) {
        if (b < 0x20 || b == 0x7F) return util::Status::InvalidArgument(kControlByteInIdentity);
      }
    }
  }
  return util::Status::OK();
}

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
