/*
 * Turns an exception from a later step into a log line and a stopped chain, with status 500 if
 * nothing was written yet.
 */
#include "http/recovery.h"

#include <spdlog/spdlog.h>

#include <exception>

#include "http/access_log.h"

namespace http {
namespace {

void RecoverFrom(Context& c, const char* what) {
  SPDLOG_ERROR("[Recovery] panic recovered: {} \"{}\": {}", EscapeForLog(c.Method()),
                EscapeForLog(c.Path()), EscapeForLog(what));
  if (c.Written()) {
    c.Abort();
  } else {
    c.AbortWithStatus(500);
  }
}

}  // namespace

void NextRecovering(Context& c) {
  try {
    c.Next();
  } catch (const std::exception& e) {
    RecoverFrom(c, e.what());
  } catch (...) {
    // A thrown value that is not a std::exception has no what() to log.
    RecoverFrom(c, "unknown exception");
  }
}

HandlerFunc Recovery() { return NextRecovering; }

}  // namespace http
