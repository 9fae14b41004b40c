/*
 * Runs a table of addresses through ParseListenAddress and compares the exact error text, then
 * host and port for those that parse.
 */
#include "http/listen_address.h"

#include <gtest/gtest.h>

namespace http {
namespace {

TEST(HttpListenAddressTest, ParsesGoNotation) {
  struct Case {
    std::string text;
    std::string host;
    int port;
    std::string error;  // empty: valid
  };
  // 65535 and 65536 sit on either side of the port limit. "::1:6002" fails because cutting at its
  // last colon leaves "::1", a host with colons but no brackets.
  const std::vector<Case> cases = {
      {":6002", "", 6002, ""},
      {"127.0.0.1:80", "127.0.0.1", 80, ""},
      {"localhost:0", "localhost", 0, ""},
      {"[::1]:6002", "::1", 6002, ""},
      {"[::]:1", "::", 1, ""},
      {"host:", "host", 0, ""},
      {":65535", "", 65535, ""},
      {"6002", "", 0, "address 6002: missing port in address"},
      {"", "", 0, "address : missing port in address"},
      {"::1:6002", "", 0, "address ::1:6002: too many colons in address"},
      {"[::1:6002", "", 0, "address [::1:6002: missing ']' in address"},
      {":65536", "", 0, "address :65536: invalid port \"65536\""},
      {":http", "", 0, "address :http: invalid port \"http\""},
      {":-1", "", 0, "address :-1: invalid port \"-1\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ListenAddress address;
    const util::Status status = ParseListenAddress(c.text, &address);
    EXPECT_EQ(status.message(), c.error);
    // The host and port in a failing row are only fillers, as a failed parse gives no result to
    // compare.
    if (!c.error.empty()) continue;
    EXPECT_EQ(address.host, c.host);
    EXPECT_EQ(address.port, c.port);
  }
}

}  // namespace
}  // namespace http
