/*
 * Checks URLHost with two tables: URLs that parse, each with its expected host, and URLs that
 * fail, each with its exact error text. An empty host can occur in both, so the first test also
 * requires that there is no error.
 */
#include "sdk/url.h"

#include <gtest/gtest.h>

namespace sdk {
namespace {

TEST(SdkUrlTest, DialTargetIsTheHostAndPortOfTheUrl) {
  const struct {
    const char* url;
    const char* host;
  } cases[] = {
      {"https://127.0.0.1:8443/api", "127.0.0.1:8443"},
      {"https://127.0.0.1/api", "127.0.0.1"},
      {"http://user:pw@phone.local:99/p/q?x=1&y=2#frag", "phone.local:99"},
      {"grpc://[::1]:7000/x", "[::1]:7000"},
      {"https://phone.local", "phone.local"},
      {"//127.0.0.2:5/api", "127.0.0.2:5"},
      {"https://ph%6Fne.local:1/", "phone.local:1"},
      {"https:///api", ""},           // no host
      {"localhost:8443", ""},         // scheme "localhost", opaque "8443"
      {"/just/a/path", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    const HostResult r = URLHost(c.url);
    EXPECT_FALSE(r.err) << c.url << ": " << r.err.text();
    EXPECT_EQ(r.host, c.host) << c.url;
  }
}

TEST(SdkUrlTest, UnparsableUrlsFailWithGoStyleErrors) {
  const struct {
    const char* url;
    const char* error;
  } cases[] = {
      {"127.0.0.1:8443", "parse \"127.0.0.1:8443\": first path segment in URL cannot contain colon"},
      {"https://host:abc/", "parse \"https://host:abc/\": invalid port \":abc\" after host"},
      {"https://[::1/", "parse \"https://[::1/\": missing ']' in host"},
      {":8443", "parse \":8443\": missing protocol scheme"},
      {"https://ho\x01st/", "parse \"https://ho\x01st/\": net/url: invalid control character in URL"},
      {"https://%zz/", "parse \"https://%zz/\": invalid URL escape in host"},
  };
  for (const auto& c : cases) {
    const HostResult r = URLHost(c.url);
    EXPECT_EQ(r.err.text(), c.error) << c.url;
    EXPECT_EQ(r.host, "");
  }
}

}  // namespace
}  // namespace sdk
