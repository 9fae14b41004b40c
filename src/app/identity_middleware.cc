/*
 * Builds the handler that refuses a request with bad or missing identity before later steps see
 * it.
 */
#include "app/identity_middleware.h"

#include "tools/helper/identity.h"
#include "tools/helper/paths.h"

namespace app {

http::HandlerFunc identityMiddleware(bool debug) {
  // `debug` is captured by value because the handler outlives this call.
  return [debug](http::Context& c) {
    // In debug mode too: the handlers read the identity all the same.
    if (util::Status clean = helper::CheckIdentityHeaders(c); !clean.ok()) {
      c.AbortWithError(400, clean.message());
      return;
    }
    if (debug) {
      c.Next();
      return;
    }
    util::StatusOr<helper::AuthInfo> auth = helper::GetAuthInfo(c);
    if (!auth.ok()) {
      c.AbortWithError(401, auth.status().message());
      return;
    }
    // Tested only after GetAuthInfo has succeeded, since `auth` holds no value otherwise.
    if (!helper::IsSafeUserId(auth->user_id)) {
      c.AbortWithError(401, "invalid user id");
      return;
    }
    c.Next();
  };
}

}  // namespace app
