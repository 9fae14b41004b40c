// The service's orderly stop with syncs under way: a manual sync that ends
// within the grace is answered and kept; a manual or scheduled sync still
// waiting for its phone when the grace ends is cut short, answered as a
// failure, and stores nothing; and the stop does not wait for that phone.

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "models/enums.h"
#include "models/sync_status.h"
#include "tests/e2e/service_env.h"
#include "tools/db/helpers.h"

namespace e2e {
namespace {

using platform_sim::GenerateContacts;
using platform_sim::PhoneConfig;
using Rows = std::vector<std::string>;

constexpr int kBook = 120;
constexpr auto kGrace = std::chrono::milliseconds(1500);
constexpr auto kLong = std::chrono::seconds(30);  // every call's deadline
// Far beyond the grace, far below the deadlines.
constexpr auto kStopBound = std::chrono::seconds(10);
const char kStopping[] = "the service is stopping";

platform_sim::DeviceConfig HeldPhone(const std::string& id) {
  platform_sim::DeviceConfig d = Phone(id, GenerateContacts(kBook, 9, id + "-c"));
  d.phone->hold_contacts = true;
  return d;
}

// The status of one manual sync, on a connection of its own.
std::future<int> SyncOf(int port, const std::string& uid, const std::string& device) {
  return std::async(std::launch::async, [=] {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(kLong);
    auto r = client.Post("/autosync/sync", {{"X-Qc-User-Id", uid}, {"X-Qc-Device-Id", device}}, "",
                         "application/json");
    return r ? r->status : -1;
  });
}

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(OrderlyStop, LetsWorkEndWithinTheGraceAndCutsWhatWaitsOnAPhone) {
  ServiceEnvOptions o;
  // u1's phone answers during the grace; u2's and u3's never do. u3's is
  // reached by the scheduled sync.
  o.fixture.users = {{"u1", {HeldPhone("p1")}}, {"u2", {HeldPhone("p2")}}, {"u3", {HeldPhone("p3")}}};
  o.capture_logs = true;
  o.deadlines = kwoapi::Deadlines{.gateway_call = kLong, .token_request = kLong, .stream_idle = kLong,
                                  .contacts_call = kLong};
  std::string error;
  auto env = ServiceEnv::Start(std::move(o), &error);
  ASSERT_TRUE(env) << error;
  models::SyncStatus due;
  due.UserId = "u3";
  due.DeviceId = "p3";
  due.Enable = models::NullBool::Of(true);
  due.Duration = models::kDayNanos;
  due.StatusType = models::kSyncStatusIdle;
  ASSERT_TRUE(db::Create(env->db(), &due).ok());

  std::future<int> answered = SyncOf(env->port(), "u1", "p1");
  std::future<int> cut = SyncOf(env->port(), "u2", "p2");
  env->service().autosync->RunPass();
  for (const char* phone : {"p1", "p2", "p3"}) {
    ASSERT_TRUE(env->platform().Phone(phone)->WaitForHeldCalls(1, kLong)) << phone << " never held a call";
  }

  auto stopped = std::async(std::launch::async,
                            [&] { app::StopService(env->service(), env->apim(), kGrace); });
  env->platform().Phone("p1")->Update([](PhoneConfig& c) { c.hold_contacts = false; });
  ASSERT_EQ(stopped.wait_for(kStopBound), std::future_status::ready) << "the stop waited for a silent phone";
  EXPECT_EQ(answered.get(), 200);
  EXPECT_EQ(cut.get(), 500);

  // Kept whole, or not at all.
  EXPECT_EQ(env->Column("SELECT user_id||'|'||count FROM sync_histories ORDER BY id"),
            Rows{"u1|" + std::to_string(kBook)});
  EXPECT_EQ(env->Column("SELECT count(*) FROM contact_infos"), Rows{std::to_string(kBook)});
  // Cut by the stop, not by a deadline.
  EXPECT_NE(env->AccessLog().find(kStopping), std::string::npos) << env->AccessLog();
  EXPECT_TRUE(Contains(env->ServiceLog(), kStopping)) << "the scheduled sync was not cut";
  // Nothing starts after the stop.
  env->service().autosync->RunPass();
  env->service().autosync->WaitForDeviceTasks();
  EXPECT_EQ(env->Column("SELECT count(*) FROM sync_histories"), Rows{"1"});
}

}  // namespace
}  // namespace e2e
