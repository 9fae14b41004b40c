#ifndef ADDRIX_APP_IDENTITY_MIDDLEWARE_H_
#define ADDRIX_APP_IDENTITY_MIDDLEWARE_H_

#include "http/context.h"

namespace app {

// The engine-wide identity check. A request whose identity headers hold a
// control byte is answered 400 with an empty body (helper::
// CheckIdentityHeaders), in debug mode too. Otherwise, in debug mode every
// request passes; outside it a request without both identity headers is
// answered 401 with an empty body, and so is one whose user id could not
// name a home folder (it would otherwise reach the file system). Nothing
// after a refusal runs; the access log, before this step, logs it.
http::HandlerFunc identityMiddleware(bool debug);

}  // namespace app

#endif  // ADDRIX_APP_IDENTITY_MIDDLEWARE_H_
