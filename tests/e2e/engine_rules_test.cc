// The engine-wide rules of the assembled service: identity check on every
// path, 404 for what no route serves, 500 for a handler that needs an
// identity in debug mode.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "http/loopback_client_test_util.h"
#include "tests/e2e/service_env.h"

namespace e2e {
namespace {

std::unique_ptr<ServiceEnv> StartEnv(bool debug) {
  ServiceEnvOptions o;
  o.debug = debug;
  o.fixture.users = {{"u1", {Phone("p1", platform_sim::GenerateContacts(2, 1))}}};
  std::string error;
  auto env = ServiceEnv::Start(std::move(o), &error);
  EXPECT_TRUE(env) << error;
  return env;
}

TEST(EngineRules, IdentityOutsideDebugMode) {
  auto env = StartEnv(false);
  ASSERT_TRUE(env);
  struct Case {
    const char* method;
    const char* path;
    const char* uid;
    const char* device;
    int status;
    const char* body;
  } cases[] = {
      {"GET", "/history/list", "", "", 401, ""},
      {"GET", "/history/list", "u1", "", 401, ""},
      {"GET", "/history/list", "", "p1", 401, ""},
      {"GET", "/no/such/path", "", "", 401, ""},      // unrouted paths pass the check too
      {"DELETE", "/autosync/status", "", "", 401, ""},
      {"GET", "/history/list", "..", "p1", 401, ""},  // a user id that is no folder name
      {"GET", "/history/list", "a/b", "p1", 401, ""},
      {"GET", "/contact", "u1", "p1", 404, "404 page not found"},
      {"GET", "/contact/x", "u1", "p1", 404, "404 page not found"},
      {"DELETE", "/autosync/status", "u1", "p1", 404, "404 page not found"},
      {"GET", "/history/times", "u1", "p1", 200, R"({"count":0})"},
  };
  for (const auto& c : cases) {
    httplib::Headers h;
    if (*c.uid) h.emplace("X-Qc-User-Id", c.uid);
    if (*c.device) h.emplace("X-Qc-Device-Id", c.device);
    auto r = std::string(c.method) == "GET" ? env->client().Get(c.path, h) : env->client().Delete(c.path, h);
    ASSERT_TRUE(r) << c.method << " " << c.path;
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.path << " " << c.uid << "/" << c.device;
    EXPECT_EQ(r->body, c.body) << c.method << " " << c.path;
    if (c.status == 404) {
      EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain");
    }
  }
}

// Everything the service sends to `request` until it closes (the request
// asks it to) or stays silent for 5 seconds.
std::string RawExchange(int port, const std::string& request) {
  return http::test_client::ExchangeUntilClose(port, request, 5);
}

// The answer to a GET of /history/times with the identity of u1 and the
// extra header lines `extra` (each ending in CR LF), sent as raw bytes.
std::string TimesWith(int port, const std::string& extra) {
  return RawExchange(port, "GET /history/times HTTP/1.1\r\nHost: t\r\nConnection: close\r\n"
                           "X-Qc-User-Id: u1\r\nX-Qc-Device-Id: p1\r\n" + extra + "\r\n");
}

// cpp-httplib decodes %XX in every header value, so ordinary escapes a
// browser sends in a Referer or Cookie arrive as control bytes. Headers the
// service does not read are no business of its.
TEST(EngineRules, HeadersTheServiceNeverReadsNeverRefuseARequest) {
  auto env = StartEnv(false);
  ASSERT_TRUE(env);
  const std::string plain = TimesWith(env->port(), "");
  ASSERT_EQ(plain.rfind("HTTP/1.1 200 ", 0), 0u) << plain;
  const std::string body = plain.substr(plain.find("\r\n\r\n"));
  ASSERT_EQ(body, "\r\n\r\n" R"({"count":0})");
  struct Case {
    const char* what;
    std::string header;
  } cases[] = {
      {"escaped line feed in a Referer", "Referer: http://box.local/app/?q=line1%0Aline2\r\n"},
      {"escaped NUL in a Cookie", "Cookie: s=a%00b\r\n"},
      {"escaped DEL in a Referer", "Referer: http://box.local/?q=%7F\r\n"},
      {"escaped ESC in a Cookie", "Cookie: t=%1B%5B31m\r\n"},
      {"raw control byte in a User-Agent", "User-Agent: agent\x01/1\r\n"},
      {"raw NUL in an unread header", std::string("X-Trace: a\0b\r\n", 14)},
      {"control byte in a header name", "X-\x01Note: a\r\n"},
      {"a second identity-like name the service does not read", "X-Qc-User-Id-Extra: %00\r\n"},
  };
  for (const Case& c : cases) {
    const std::string answer = TimesWith(env->port(), c.header);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << c.what << "\n" << answer;
    EXPECT_NE(answer.find(body), std::string::npos) << c.what << "\n" << answer;
  }
}

// A user id cut short at a NUL must not stand for the shorter user, nor may
// an identity write a line break into a log line. Such a request is refused
// before any handler reads the identity, in debug mode too, and is logged
// like every other answer.
TEST(EngineRules, ControlBytesInIdentityHeadersAreRefused) {
  for (const bool debug : {false, true}) {
    SCOPED_TRACE(debug ? "debug mode" : "release mode");
    ServiceEnvOptions o;
    o.debug = debug;
    o.capture_logs = true;
    o.fixture.users = {{"u1", {Phone("p1", platform_sim::GenerateContacts(2, 1))}},
                       {"u2", {Phone("p2", platform_sim::GenerateContacts(2, 2))}}};
    std::string error;
    auto env = ServiceEnv::Start(std::move(o), &error);
    ASSERT_TRUE(env) << error;
    ASSERT_EQ(env->Post("/autosync/sync", "", "u2", "p2")->status, 200);
    std::filesystem::create_directories(env->HomeOf("u2"));
    const std::string log_before = env->AccessLog();
    const size_t lines_before = static_cast<size_t>(std::count(log_before.begin(), log_before.end(), '\n'));

    struct Case {
      const char* what;
      std::string uid;
      std::string device;
    } cases[] = {
        {"raw NUL ending the user id", std::string("u2\0", 3), "p2"},
        {"raw NUL inside the user id", std::string("u1\0/../../u2", 13), "p2"},
        {"escaped NUL", "u2%00", "p2"},
        {"escaped line feed", "u2%0A", "p2"},
        {"escaped ESC", "u2%1B[2J", "p2"},
        {"raw control byte", "u2\x01", "p2"},
        {"raw DEL", "u2\x7f", "p2"},
        {"raw tab", "u\t2", "p2"},
        {"in the device id", "u2", "p2%0D%0A"},
    };
    const std::string export_body = R"({"type":"vcard","contactIds":[1,2],"netdiskPath":"/"})";
    int refused = 0;
    for (const Case& c : cases) {
      for (const char* request :
           {"GET /history/latest HTTP/1.1\r\n", "POST /export-import/export HTTP/1.1\r\n"}) {
        const bool post = request[0] == 'P';
        const std::string answer = RawExchange(
            env->port(), std::string(request) + "Host: t\r\nConnection: close\r\nX-Qc-User-Id: " + c.uid +
                             "\r\nX-Qc-Device-Id: " + c.device + "\r\n" +
                             (post ? "Content-Type: application/json\r\nContent-Length: " +
                                         std::to_string(export_body.size()) + "\r\n\r\n" + export_body
                                   : "\r\n"));
        EXPECT_EQ(answer.rfind("HTTP/1.1 400 ", 0), 0u) << c.what << ": " << request << answer;
        EXPECT_NE(answer.find("Content-Length: 0\r\n"), std::string::npos) << c.what << ": " << answer;
        ++refused;
      }
    }
    EXPECT_TRUE(std::filesystem::is_empty(env->HomeOf("u2")));

    // One access-log line per refusal, with its reason.
    const std::string log = env->AccessLog();
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
      lines.push_back(log.substr(at, end - at));
    }
    ASSERT_EQ(lines.size(), lines_before + static_cast<size_t>(refused)) << log;
    for (size_t i = lines_before; i < lines.size(); ++i) {
      EXPECT_NE(lines[i].find("| 400 |"), std::string::npos) << lines[i];
      EXPECT_NE(lines[i].find("| Error #01: device id or user id holds a control byte"), std::string::npos)
          << lines[i];
    }
  }
}

TEST(EngineRules, DebugModeLetsRequestsThrough) {
  auto env = StartEnv(true);
  ASSERT_TRUE(env);
  // No identity: the engine passes it on; a handler that needs one fails whole.
  auto r = env->Get("/history/list", "", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "");
  for (const auto& [k, v] : r->headers) EXPECT_EQ(v.find("device id or user id is empty"), std::string::npos) << k;
  // The count reads only the user header and answers without one.
  r = env->Get("/history/times", "", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"count":0})");
  r = env->Get("/nothing", "", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
}

}  // namespace
}  // namespace e2e
