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
inline constexpr const char* kControlByteInIdentity = "device id or user id holds a control byte";

// Each identity header alone ("" when absent; the first value counts).
std::string GetUserId(const http::Context& c);
std::string GetDeviceId(const http::Context& c);

// InvalidArgument with kControlByteInIdentity when any value of either
// identity header holds a control byte (below 0x20, tab too, or DEL). The
// values are checked as cpp-httplib hands them over, and it decodes %XX and
// %uXXXX in every header value: "u2%00" and "u2\0" alike read as "u2"
// followed by NUL, which a C-string reader would take for user "u2", and
// "%0A" would write a line break into a log line. Both are refused; other
// escapes decode ("u%41" is user "uA").
util::Status CheckIdentityHeaders(const http::Context& c);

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
