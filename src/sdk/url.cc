/*
 * Finds the host and port of a URL by narrowing a string view step by step, decoding only at the
 * end. URLHost refuses control characters, cuts off fragment, scheme and query in that order,
 * takes the authority between "//" and the next slash, drops user info and checks the port. The
 * order matters because a delimiter changes its meaning with the part it stands in. A URL without
 * a host gives an empty host and no error; a malformed one gives an empty host with an error.
 */
#include "sdk/url.h"

#include <cctype>

namespace sdk {

namespace {

rpc::Error ParseError(std::string_view url, std::string_view reason) {
  return rpc::Error::New("parse \"" + std::string(url) + "\": " + std::string(reason));
}

bool IsSchemeChar(char c, bool first) {
  if (std::isalpha(static_cast<unsigned char>(c))) return true;
  if (first) return false;
  return std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// ":" followed by digits only, or nothing at all.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  // A bare ":" never enters the loop and is accepted; the host then keeps its colon.
  for (char c : port.substr(1)) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes of the host; false on a malformed escape.
bool Unescape(std::string_view s, std::string* out) {
  out->clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out->push_back(s[i]);
      continue;
    }
    // Two characters must follow the '%': in "a%4", i + 2 = 3 equals the size, so it fails. "%6F"
    // gives 6 * 16 + 15 = 111, the letter 'o'.
    if (i + 2 >= s.size() || HexValue(s[i + 1]) < 0 || HexValue(s[i + 2]) < 0) return false;
    out->push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
    i += 2;
  }
  return true;
}

}  // namespace

HostResult URLHost(std::string_view url) {
  for (char c : url) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return {"", ParseError(url, "net/url: invalid control character in URL")};
    }
  }
  std::string_view rest = url.substr(0, url.find('#'));

  // Scheme: a letter, then letters, digits, '+', '-' or '.', up to ':'.
  bool has_scheme = false;
  for (size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == ':') {
      if (i == 0) return {"", ParseError(url, "missing protocol scheme")};
      has_scheme = true;
      rest.remove_prefix(i + 1);
      break;
    }
    // Stops with rest untouched, so the colon in "/a:b" does not end a scheme.
    if (!IsSchemeChar(c, i == 0)) break;
  }
  rest = rest.substr(0, rest.find('?'));

  if (has_scheme && (rest.empty() || rest[0] != '/')) return {"", rpc::Error()};  // opaque: no host
  if (!has_scheme) {
    const size_t colon = rest.find(':');
    // Without a '/', find gives npos, the largest value, so the colon counts as part of the first
    // segment.
    if (colon != std::string_view::npos && colon < rest.find('/')) {
      return {"", ParseError(url, "first path segment in URL cannot contain colon")};
    }
  }
  // Without a scheme "///x" is only a path; with one it has an empty authority, which also ends as
  // an empty host.
  if (rest.substr(0, 2) != "//" || (!has_scheme && rest.substr(0, 3) == "///")) {
    return {"", rpc::Error()};
  }

  std::string_view authority = rest.substr(2);
  authority = authority.substr(0, authority.find('/'));
  // The last '@' counts, so "u:p@q@host" gives "host".
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }

  std::string_view host = authority;
  if (!host.empty() && host[0] == '[') {
    // An IPv6 address has colons of its own, so the port is sought only after the last ']':
    // "[::1]:9" leaves ":9".
    const size_t close = host.rfind(']');
    if (close == std::string_view::npos) return {"", ParseError(url, "missing ']' in host")};
    const std::string_view port = host.substr(close + 1);
    if (!ValidOptionalPort(port)) {
      return {"", ParseError(url, "invalid port \"" + std::string(port) + "\" after host")};
    }
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view port = host.substr(colon);
    if (!ValidOptionalPort(port)) {
      return {"", ParseError(url, "invalid port \"" + std::string(port) + "\" after host")};
    }
  }
  std::string decoded;
  // Decoded last, so an escaped ':' or '/' in the host is not mistaken for a delimiter.
  if (!Unescape(host, &decoded)) return {"", ParseError(url, "invalid URL escape in host")};
  return {decoded, rpc::Error()};
}

}  // namespace sdk
