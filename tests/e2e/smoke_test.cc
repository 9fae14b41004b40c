/*
 * Checks the shortest path through the whole service: a PUT that switches automatic sync on backs
 * up the phone, and a GET then reports the stored setting.
 */
#include <gtest/gtest.h>

#include "tests/e2e/service_env.h"

namespace e2e {
namespace {

TEST(Smoke, PutStatusBacksUpThePhone) {
  ServiceEnvOptions o;
  o.fixture.users = {{"u1", {Phone("p1", platform_sim::GenerateContacts(3, 1))}}};
  std::string error;
  auto env = ServiceEnv::Start(std::move(o), &error);
  ASSERT_TRUE(env) << error;
  auto r = env->Put("/autosync/status", R"({"enable":true,"days":3})", "u1", "p1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
  // Read without waiting: the backup is already stored when the PUT answers, as one row counting 3
  // contacts.
  EXPECT_EQ(env->Column("SELECT count FROM sync_histories"), std::vector<std::string>{"3"});
  r = env->Get("/autosync/status", "u1", "p1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find(R"("enable":true,"days":3,"status":"空闲中","syncTargetDeviceID":"p1")"), std::string::npos)
      << r->body;
}

}  // namespace
}  // namespace e2e
