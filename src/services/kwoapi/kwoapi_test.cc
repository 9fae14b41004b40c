// The device-access seam against the platform stand-in: every gateway and
// device call ends within its deadline when the peer accepts the call and
// never answers, a stop ends them all, and the gateway is reached again by
// the first call after an outage, at once; a call's wait for its connection
// is bounded by the call's deadline and ended by a stop.

#include "services/kwoapi/kwoapi.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "models/base_model.h"
#include "sdk/gateway.h"
#include "tools/platform-sim/test_env.h"

namespace util {
void PrintTo(const Status& s, std::ostream* os) { *os << s.ToString(); }
}  // namespace util

namespace kwoapi {
namespace {

namespace ps = platform_sim;
using Clock = std::chrono::steady_clock;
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

// The gateway's socket while the gateway is down, for tests that must see
// when the connection to it is tried: it takes every connection and closes
// it at once, so each attempt fails as against no listener, and notes when
// it came.
class ClosingSocket {
 public:
  explicit ClosingSocket(std::string path) : path_(std::move(path)) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
    unlink(path_.c_str());
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 16) != 0) {
      ADD_FAILURE() << "cannot listen on " << path_ << ": " << std::strerror(errno);
      return;
    }
    thread_ = std::thread([this] { Serve(); });
  }
  ~ClosingSocket() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    unlink(path_.c_str());
  }

  size_t Attempts() {
    std::lock_guard<std::mutex> lock(mu_);
    return attempts_.size();
  }

  // When attempt `n` (from 1) came; nullopt when none came within kLong.
  std::optional<Clock::time_point> WaitForAttempt(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!came_.wait_for(lock, kLong, [&] { return attempts_.size() >= n; })) return std::nullopt;
    return attempts_[n - 1];
  }

 private:
  void Serve() {
    pollfd p{fd_, POLLIN, 0};
    while (!stop_) {
      if (poll(&p, 1, 20) <= 0) continue;
      const int conn = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      close(conn);
      std::lock_guard<std::mutex> lock(mu_);
      attempts_.push_back(Clock::now());
      came_.notify_all();
    }
  }

  const std::string path_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable came_;
  std::vector<Clock::time_point> attempts_;  // guarded by mu_
  std::thread thread_;
};

// A stand-in whose gateway can go down and come back on the same socket,
// and the service's hold on it.
class GatewayOutage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ps::WriteCertSet(dir_.path()), "");
    sim_options_.certs_dir = dir_.path();
    sim_options_.fixture = ps::OnePhoneFixture({});
    sim_options_.gateway_unix = dir_.File("gw.sock");
    StartGateway();
    unsetenv(sdk::kGatewayAddressEnv);
  }

  void StartGateway() {
    std::string error;
    sim_ = ps::PlatformSim::Start(sim_options_, &error);
    ASSERT_TRUE(sim_) << error;
  }

  // The service's hold with `deadlines`, its connection ready.
  std::unique_ptr<KwoApiManager> Connect(Deadlines deadlines) {
    sdk::GatewayConfig config;
    config.files = {dir_.File(ps::kCaCert), dir_.File(ps::kAppCert), dir_.File(ps::kAppKey)};
    config.socket_target = "unix://" + sim_options_.gateway_unix;
    auto apim = KwoApiManager::NewKwoApi(config, deadlines);
    if (!apim.ok()) {
      ADD_FAILURE() << apim.status().ToString();
      return nullptr;
    }
    EXPECT_TRUE((*apim)->ListUIDs().ok());
    return std::move(apim).value();
  }

  // Takes the gateway down, its socket closing every connection, and makes
  // the lost (idle) connection fail: the call connects it, and fails
  // without waiting.
  std::unique_ptr<ClosingSocket> StopGateway(const KwoApiManager& apim) {
    sim_.reset();
    auto socket = std::make_unique<ClosingSocket>(sim_options_.gateway_unix);
    EXPECT_EQ(apim.ListUIDs().status().code(), util::Status::Code::kUnavailable);
    return socket;
  }

  ps::TempDir dir_;
  ps::SimOptions sim_options_;
  std::unique_ptr<ps::PlatformSim> sim_;
};

// After an outage long enough for the runtime's pauses between connection
// attempts to grow to seconds, the first call after the gateway's return
// reaches it at once: a call that finds the connection failed tries it
// again itself instead of waiting for the runtime's next attempt.
TEST_F(GatewayOutage, TheFirstCallAfterTheReturnReachesTheGateway) {
  // Ample for a new connection on a loaded machine; calls that find the
  // gateway down wait this long.
  Deadlines deadlines;
  deadlines.gateway_call = kLong;
  deadlines.gateway_reconnect = seconds(2);
  // Kept through the outage, as calls that keep coming keep it.
  deadlines.gateway_rest = kLong;
  auto apim = Connect(deadlines);
  ASSERT_TRUE(apim);
  auto socket = StopGateway(*apim);
  // Now it is failing: the call's own attempt fails too, and so does the
  // call, not held until its deadline.
  EXPECT_EQ(apim->ListUIDs().status().code(), util::Status::Code::kUnavailable);
  // The runtime tries on its own, its pauses growing from 1 s (by 1.6, give
  // or take a fifth). Once one has passed 1.25 s, the next is at least 2 s.
  std::optional<Clock::time_point> last = socket->WaitForAttempt(1);
  ASSERT_TRUE(last);
  for (size_t n = 2;; ++n) {
    std::optional<Clock::time_point> next = socket->WaitForAttempt(n);
    ASSERT_TRUE(next) << "the runtime stopped trying";
    const bool grown = *next - *last > milliseconds(1250);
    last = next;
    if (grown) break;
  }

  socket.reset();
  StartGateway();
  const auto start = Clock::now();
  auto uids = apim->ListUIDs();
  const auto took = Clock::now() - start;
  ASSERT_TRUE(uids.ok()) << uids.status().ToString();
  EXPECT_EQ(*uids, std::vector<std::string>{"u1"});
  // Well before the runtime's next attempt, which is 2 s or more after its
  // last (unless the stand-in took that long to start).
  EXPECT_LT(took, seconds(1));
}

// A call that waits for the connection it tries is bounded by its own
// deadline, and a stop ends the wait.
TEST_F(GatewayOutage, TheWaitForTheConnectionIsPartOfTheCall) {
  const struct {
    const char* name;
    milliseconds gateway_call;
    bool stop;
  } cases[] = {
      {"the call's deadline", kShort, false},
      {"a stop", kLong, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Deadlines deadlines;
    deadlines.gateway_call = c.gateway_call;
    deadlines.gateway_reconnect = kLong;
    deadlines.gateway_rest = kLong;
    auto apim = Connect(deadlines);
    ASSERT_TRUE(apim);
    auto socket = StopGateway(*apim);
    // The connection is failing now: the next call tries it, and waits.
    const size_t before = socket->Attempts();
    util::Status got;
    const auto start = Clock::now();
    std::thread call([&] { got = apim->GetDeviceInfo("p1", "u1").status(); });
    if (c.stop) {
      // The runtime's own next attempt is 0.8 s or more away.
      EXPECT_TRUE(socket->WaitForAttempt(before + 1)) << "the call never tried the connection";
      apim->CancelCalls();
    }
    call.join();
    // The wait's own bound is kLong.
    EXPECT_LT(Clock::now() - start, kLong / 3);
    EXPECT_FALSE(got.ok());
    if (c.stop) {
      EXPECT_EQ(got, util::Status::Unavailable("the service is stopping"));
    }
    socket.reset();
    StartGateway();
  }
}

// The connection made at start, or one a call found failing, is released
// once no call used it for its rest, and the next call makes a new one,
// which reaches the gateway, or fails at once while the gateway is down;
// after the gateway's return the first call reaches it. A healthy one is
// kept.
TEST_F(GatewayOutage, AConnectionReleasedAtRestIsMadeAgainByTheNextCall) {
  Deadlines deadlines;
  deadlines.gateway_rest = milliseconds(50);
  auto apim = Connect(deadlines);
  ASSERT_TRUE(apim);
  const auto released = [&] {
    const auto until = Clock::now() + kLong;
    while (apim->GatewayHeld()) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
  };
  ASSERT_TRUE(released());
  EXPECT_TRUE(apim->ListUIDs().ok());
  EXPECT_EQ(apim->GatewayReopened(), 1u);
  // Healthy: kept for many rests.
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_TRUE(apim->GatewayHeld());

  sim_.reset();
  EXPECT_EQ(apim->ListUIDs().status().code(), util::Status::Code::kUnavailable);
  EXPECT_EQ(apim->GatewayReopened(), 1u);
  ASSERT_TRUE(released());
  const auto start = Clock::now();
  EXPECT_EQ(apim->ListUIDs().status().code(), util::Status::Code::kUnavailable);
  EXPECT_LT(Clock::now() - start, kLong / 3);
  EXPECT_EQ(apim->GatewayReopened(), 2u);

  ASSERT_TRUE(released());
  StartGateway();
  auto uids = apim->ListUIDs();
  ASSERT_TRUE(uids.ok()) << uids.status().ToString();
  EXPECT_EQ(*uids, std::vector<std::string>{"u1"});
  EXPECT_EQ(apim->GatewayReopened(), 3u);
}

}  // namespace
}  // namespace kwoapi
