#ifndef ADDRIX_HTTP_RECOVERY_H_
#define ADDRIX_HTTP_RECOVERY_H_

#include "http/context.h"

namespace http {

// The engine-wide recovery step: runs the rest of the chain and catches any
// exception thrown by a later step. It logs the exception at error level
// with the request's method and path, and answers 500 with an empty body,
// unless an answer was already given, which then stands. The exception's
// text never reaches the client.
HandlerFunc Recovery();

// What Recovery does with a caught exception (also the engine's last resort
// for exceptions thrown before the recovery step runs).
void RecoverFrom(Context& c, const char* what);

}  // namespace http

#endif  // ADDRIX_HTTP_RECOVERY_H_
