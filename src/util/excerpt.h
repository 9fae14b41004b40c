#ifndef ADDRIX_UTIL_EXCERPT_H_
#define ADDRIX_UTIL_EXCERPT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace util {

// The most bytes of request text an excerpt keeps.
inline constexpr size_t kExcerptBytes = 100;

// Text that came with a request (a property name, a form value, a path, a
// header), made fit to stand inside a log line or an error text: a client
// can neither flood the logs nor write into them what a terminal or a log
// reader would take for a line break or an escape sequence.
//
// Text over kExcerptBytes is cut to at most that many bytes, before the
// character the limit falls in (never inside a UTF-8 sequence), and marked
// "...[cut, N bytes]" with its whole length N. The kept text is escaped as
// a C string would write it: control bytes, invalid UTF-8, and characters
// that print as nothing or move the cursor as "\n", "\t", "\x1b", "\xff",
// "\u2028"; backslash and double quote as "\\" and "\"". Everything else,
// Chinese text too, stays as it is, so the result is valid UTF-8.
std::string Excerpt(std::string_view text);

}  // namespace util

#endif  // ADDRIX_UTIL_EXCERPT_H_
