#ifndef ADDRIX_TOOLS_HELPER_IDENTITY_H_
#define ADDRIX_TOOLS_HELPER_IDENTITY_H_

#include <string>

#include "http/context.h"
#include "models/base_model.h"
#include "util/status_or.h"

namespace helper {

inline constexpr const char* kUserIdHeader = "X-Qc-User-Id";
inline constexpr const char* kDeviceIdHeader = "X-Qc-Device-Id";
inline constexpr const char* kEmptyIdentity = "device id or user id is empty";

// Each identity header alone ("" when absent; the first value counts).
std::string GetUserId(const http::Context& c);
std::string GetDeviceId(const http::Context& c);

// The caller's identity as both headers give it.
struct AuthInfo {
  std::string device_id;
  std::string user_id;
};
// Both identity headers; PermissionDenied with kEmptyIdentity when either is
// empty.
util::StatusOr<AuthInfo> GetAuthInfo(const http::Context& c);

// The caller as a UserDevice (empty device model). Throws std::runtime_error
// with kEmptyIdentity when either header is empty, which ends the handler
// with 500 through the engine's recovery step.
models::UserDevice MustGetUserDevice(const http::Context& c);

}  // namespace helper

#endif  // ADDRIX_TOOLS_HELPER_IDENTITY_H_
