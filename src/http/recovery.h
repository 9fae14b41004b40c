#ifndef ADDRIX_HTTP_RECOVERY_H_
#define ADDRIX_HTTP_RECOVERY_H_

#include "http/context.h"

namespace http {

// Runs the rest of the chain (c.Next()) and catches any exception thrown by
// a later step. It logs the exception at error level with the request's
// method and path, and answers 500 with an empty body, unless an answer was
// already given, which then stands; either way the chain stops. The
// exception's text never reaches the client.
void NextRecovering(Context& c);

// The engine-wide recovery step: NextRecovering as a step. The engine also
// runs the whole chain through NextRecovering, as the last resort for
// exceptions thrown before this step runs (or without it).
HandlerFunc Recovery();

}  // namespace http

#endif  // ADDRIX_HTTP_RECOVERY_H_
