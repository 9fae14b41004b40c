// The engine-wide rules of the assembled service: identity check on every
// path, 404 for what no route serves, 500 for a handler that needs an
// identity in debug mode.
#include <gtest/gtest.h>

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
    if (c.status == 404) EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain");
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
