#ifndef ADDRIX_HTTP_ACCESS_LOG_H_
#define ADDRIX_HTTP_ACCESS_LOG_H_

#include <chrono>
#include <cstdio>
#include <string>

#include "http/context.h"

namespace http {

// The engine-wide access-log step: runs the rest of the chain, then writes
// one line to `out` (standard output by default):
//
//   [ADDRIX] 2024/05/01 - 12:00:00 | 401 |     215.3µs |       127.0.0.1 | GET     "/history/list" | Error #01: device id or user id is empty
//
// time, status, latency, client address, method, quoted path with its query,
// and the attached errors, if any. Control characters from the request are
// escaped, so a client cannot forge log lines. Request text within an error
// is an excerpt already (util::Excerpt, where the error is made), so the
// error field stays short; the error's own text is never cut here.
HandlerFunc AccessLog(std::FILE* out = stdout);

// Go's way of writing a duration: "850ns", "215.3µs", "12.5ms", "1.2s".
std::string FormatLatency(std::chrono::nanoseconds latency);

// `text` with control characters and invalid UTF-8 escaped (\n, \x1b, ...),
// safe to put on one log line.
std::string EscapeForLog(const std::string& text);

}  // namespace http

#endif  // ADDRIX_HTTP_ACCESS_LOG_H_
