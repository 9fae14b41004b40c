#ifndef ADDRIX_APP_IDENTITY_MIDDLEWARE_H_
#define ADDRIX_APP_IDENTITY_MIDDLEWARE_H_

#include "http/context.h"

namespace app {

// The engine-wide identity check. In debug mode every request passes.
// Otherwise a request without both identity headers is answered 401 with an
// empty body, and so is one whose user id could not name a home folder
// (it would otherwise reach the file system); nothing after it runs.
http::HandlerFunc identityMiddleware(bool debug);

}  // namespace app

#endif  // ADDRIX_APP_IDENTITY_MIDDLEWARE_H_
