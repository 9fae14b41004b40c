// The device-access seam against the platform stand-in: every gateway and
// device call ends within its deadline when the peer accepts the call and
// never answers, a stop ends them all, and the gateway is reached again by
// the first call after an outage.

#include "services/kwoapi/kwoapi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "models/base_model.h"
#include "sdk/gateway.h"
#include "tools/platform-sim/test_env.h"

namespace util {
void PrintTo(const Status& s, std::ostream* os) { *os << s.ToString(); }
}  // namespace util

namespace kwoapi {
namespace {

namespace ps = platform_sim;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Long enough for a TLS handshake on a loaded machine, so the call reaches
// the silent peer before its bound.
constexpr milliseconds kShort{1000};
// Far beyond every short deadline here; reaching it means a call was not bounded.
constexpr milliseconds kLong{30000};

struct Env {
  std::unique_ptr<ps::TestEnv> platform;
  std::unique_ptr<KwoApiManager> apim;
};

Env Start(ps::PhoneConfig phone, Deadlines deadlines) {
  Env env;
  ps::TestEnvOptions opts;
  opts.fixture = ps::OnePhoneFixture(ps::GenerateContacts(3, 1), std::move(phone));
  std::string error;
  env.platform = ps::TestEnv::Start(std::move(opts), &error);
  if (!env.platform) {
    ADD_FAILURE() << error;
    return env;
  }
  sdk::GatewayConfig config;
  config.files = {env.platform->CaFile(), env.platform->CertFile(), env.platform->KeyFile()};
  config.socket_target = env.platform->GatewayUnixTarget();
  auto apim = KwoApiManager::NewKwoApi(config, deadlines);
  if (!apim.ok()) {
    ADD_FAILURE() << apim.status().ToString();
    return env;
  }
  env.apim = std::move(apim).value();
  return env;
}

util::Status ReadContacts(const KwoApiManager& apim) {
  auto device = apim.DialDevice("p1", "u1");
  if (!device.ok()) return device.status();
  return apim.GetContacts(*device).status();
}

TEST(KwoApiDeadlines, ASilentGatewayFailsEveryCallInTime) {
  const struct {
    const char* call;
    std::function<util::Status(const KwoApiManager&)> run;
  } cases[] = {
      {"GetDeviceInfo", [](const KwoApiManager& a) { return a.GetDeviceInfo("p1", "u1").status(); }},
      {"DialDevice", [](const KwoApiManager& a) { return a.DialDevice("p1", "u1").status(); }},
      {"ListUIDs", [](const KwoApiManager& a) { return a.ListUIDs().status(); }},
      {"ListEndDevices", [](const KwoApiManager& a) { return a.ListEndDevices("u1").status(); }},
      {"FillUserDevices",
       [](const KwoApiManager& a) {
         models::UserDevice ud;
         ud.UserId = "u1";
         ud.DeviceId = "p1";
         return a.FillUserDevices({&ud});
       }},
  };
  Deadlines deadlines;
  deadlines.gateway_call = kShort;
  Env env = Start(ps::PhoneConfig(), deadlines);
  ASSERT_TRUE(env.apim);
  ps::GatewayServer& gw = env.platform->sim().Gateway();
  gw.SetHoldCalls(true);
  int held = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    const util::Status s = c.run(*env.apim);
    EXPECT_TRUE(gw.WaitForHeldCalls(++held, kLong)) << "the gateway never saw the call";
    EXPECT_EQ(s, util::Status::DeadlineExceeded("rpc error: code = DeadlineExceeded desc = Deadline Exceeded"));
  }
  gw.SetHoldCalls(false);
  EXPECT_TRUE(env.apim->GetDeviceInfo("p1", "u1").ok());
}

TEST(KwoApiDeadlines, ASilentPhoneFailsTheContactsInTime) {
  const struct {
    const char* name;
    ps::PhoneConfig phone;
    Deadlines deadlines;
    util::Status want;
  } cases[] = {
      {"token request",
       {.hold_tokens = true},
       {.token_request = kShort, .stream_idle = kLong, .contacts_call = kLong},
       util::Status::Unavailable("获取联系人失败: rpc error: code = Unavailable desc = Getting metadata from plugin "
                                 "failed with error: rpc error: code = DeadlineExceeded desc = Deadline Exceeded")},
      {"stream",
       {.hold_contacts = true},
       {.token_request = kLong, .stream_idle = kShort, .contacts_call = kLong},
       util::Status::DeadlineExceeded(
           "获取联系人失败: rpc error: code = DeadlineExceeded desc = no contacts from the device for 1000 ms")},
      {"one-reply call",
       {.legacy = ps::LegacyMode::kNotImplemented, .hold_contacts = true},
       {.token_request = kLong, .stream_idle = kLong, .contacts_call = kShort},
       util::Status::DeadlineExceeded("rpc error: code = DeadlineExceeded desc = Deadline Exceeded")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env env = Start(c.phone, c.deadlines);
    ASSERT_TRUE(env.apim);
    EXPECT_EQ(ReadContacts(*env.apim), c.want);
    ps::PhoneServer* phone = env.platform->Phone("p1");
    EXPECT_TRUE(phone->WaitForHeldCalls(1, kLong)) << "the phone never held a call";
  }
}

TEST(KwoApiDeadlines, AStreamThatKeepsTalkingIsNotCutOff) {
  // Messages that each come well within the idle bound, together not.
  ps::PhoneConfig phone;
  phone.batch_size = 1;
  phone.message_delay_ms = 400;
  Deadlines deadlines;
  deadlines.stream_idle = milliseconds(2000);
  Env env = Start(phone, deadlines);
  ASSERT_TRUE(env.apim);
  env.platform->Phone("p1")->Update([](ps::PhoneConfig& c) { c.contacts = ps::GenerateContacts(6, 7); });
  auto device = env.apim->DialDevice("p1", "u1");
  ASSERT_TRUE(device.ok()) << device.status().ToString();
  auto contacts = env.apim->GetContacts(*device);
  ASSERT_TRUE(contacts.ok()) << contacts.status().ToString();
  EXPECT_EQ(contacts->size(), 6u);
}

// A stop cancels every call waiting on a silent peer, long before its
// deadline, and every later call fails at once, saying why.
TEST(KwoApiCancelCalls, EndsTheCallsUnderWayAndLaterOnes) {
  const util::Status stopping = util::Status::Unavailable("the service is stopping");
  const struct {
    const char* name;
    ps::PhoneConfig phone;
    bool hold_gateway;
    std::function<util::Status(const KwoApiManager&)> run;
  } cases[] = {
      {"gateway call", {}, true, [](const KwoApiManager& a) { return a.GetDeviceInfo("p1", "u1").status(); }},
      {"token request", {.hold_tokens = true}, false, ReadContacts},
      {"stream", {.hold_contacts = true}, false, ReadContacts},
      {"one-reply call", {.legacy = ps::LegacyMode::kNotImplemented, .hold_contacts = true}, false, ReadContacts},
  };
  const Deadlines deadlines{.gateway_call = kLong, .token_request = kLong, .stream_idle = kLong,
                            .contacts_call = kLong};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env env = Start(c.phone, deadlines);
    ASSERT_TRUE(env.apim);
    ps::GatewayServer& gw = env.platform->sim().Gateway();
    gw.SetHoldCalls(c.hold_gateway);
    util::Status got;
    std::thread call([&] { got = c.run(*env.apim); });
    const bool held = c.hold_gateway ? gw.WaitForHeldCalls(1, kLong)
                                     : env.platform->Phone("p1")->WaitForHeldCalls(1, kLong);
    EXPECT_TRUE(held) << "the peer never held the call";
    env.apim->CancelCalls();
    call.join();
    EXPECT_EQ(got, stopping);
    gw.SetHoldCalls(false);
    EXPECT_EQ(c.run(*env.apim), stopping);
    EXPECT_EQ(env.apim->ListUIDs().status(), stopping);
  }
}

// After an outage long enough for the runtime's pauses between connection
// attempts to grow to seconds, the first call after the gateway's return
// reaches it: calls that find the connection failed try it again at once
// instead of failing until the runtime's next attempt.
TEST(KwoApiReconnect, TheFirstCallAfterAnOutageReachesTheGateway) {
  ps::TempDir dir;
  ASSERT_EQ(ps::WriteCertSet(dir.path()), "");
  ps::SimOptions sim_options;
  sim_options.certs_dir = dir.path();
  sim_options.fixture = ps::OnePhoneFixture({});
  sim_options.gateway_unix = dir.File("gw.sock");
  std::string error;
  auto sim = ps::PlatformSim::Start(sim_options, &error);
  ASSERT_TRUE(sim) << error;
  sdk::GatewayConfig config;
  config.files = {dir.File(ps::kCaCert), dir.File(ps::kAppCert), dir.File(ps::kAppKey)};
  config.socket_target = "unix://" + sim_options.gateway_unix;
  unsetenv(sdk::kGatewayAddressEnv);
  // Ample for a new connection on a loaded machine; calls that find the
  // gateway down wait this long.
  Deadlines deadlines;
  deadlines.gateway_call = kLong;
  deadlines.gateway_reconnect = seconds(2);
  auto apim = KwoApiManager::NewKwoApi(config, deadlines);
  ASSERT_TRUE(apim.ok()) << apim.status().ToString();
  ASSERT_TRUE((*apim)->ListUIDs().ok());

  sim.reset();
  // The lost connection is idle: the call connects it, and fails.
  EXPECT_EQ((*apim)->ListUIDs().status().code(), util::Status::Code::kUnavailable);
  // Now it is failing: the call's own attempt fails too, and so does the call,
  // not held until its deadline.
  EXPECT_EQ((*apim)->ListUIDs().status().code(), util::Status::Code::kUnavailable);
  // The runtime's pauses grow past a second (between its second and third
  // attempts, whatever their jitter).
  std::this_thread::sleep_for(milliseconds(3500));

  sim = ps::PlatformSim::Start(sim_options, &error);
  ASSERT_TRUE(sim) << error;
  auto uids = (*apim)->ListUIDs();
  ASSERT_TRUE(uids.ok()) << uids.status().ToString();
  EXPECT_EQ(*uids, std::vector<std::string>{"u1"});
}

}  // namespace
}  // namespace kwoapi
