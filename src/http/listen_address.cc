/*
 * Splits a listen address at its last colon into host and port, without looking the host up. The
 * result is written only after both halves pass, so a failed call leaves `out` as it was.
 */
#include "http/listen_address.h"

#include <cctype>

namespace http {

util::Status ParseListenAddress(const std::string& text, ListenAddress* out) {
  const auto fail = [&](const std::string& why) {
    return util::Status::Error("address " + text + ": " + why);
  };
  // An IPv6 host has colons of its own: "[::1]:6002" splits into "[::1]" and "6002".
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return fail("missing port in address");

  std::string host = text.substr(0, colon);
  if (!host.empty() && host.front() == '[') {
    if (host.back() != ']') return fail("missing ']' in address");
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return fail("too many colons in address");
  } else if (host.find_first_of("[]") != std::string::npos) {
    return fail("unexpected '[' or ']' in address");
  }

  const std::string port = text.substr(colon + 1);
  // As in Go, an empty port means any free one.
  if (port.size() > 5) return fail("invalid port \"" + port + "\"");
  // Stays 0 for an empty port. Five digits give at most 99999, so the sum cannot overflow before
  // the range check.
  int number = 0;
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return fail("invalid port \"" + port + "\"");
    number = number * 10 + (c - '0');
  }
  if (number > 65535) return fail("invalid port \"" + port + "\"");

  out->host = host;
  out->port = number;
  return {};
}

}  // namespace http
