/*
 * Runs NewAPIGateway against a simulated platform and checks both dial paths, the credential
 * errors and the ways a wait ends. A typical test fixes the address variable, starts an
 * environment, builds a config from its files and then makes real calls through the clients it
 * got. The variable belongs to the whole process, so each test sets or clears it before it dials,
 * and these tests cannot run side by side in one process.
 */
#include "sdk/gateway.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "sdk/rpc/call.h"
#include "tools/platform-sim/test_env.h"

namespace sdk {
namespace {

namespace ps = platform_sim;
namespace cm = corvane::apis::common;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Sets or clears the gateway address variable for one test.
class GatewayAddressEnv {
 public:
  explicit GatewayAddressEnv(const char* value) {
    if (value != nullptr) {
      // setenv copies the text, so a caller may pass a pointer into a temporary string. An empty
      // value is set as such, which is a different case from null.
      setenv(kGatewayAddressEnv, value, 1);
    } else {
      unsetenv(kGatewayAddressEnv);
    }
  }
  // The variable is left unset rather than put back, so a test's address does not reach the next
  // one.
  ~GatewayAddressEnv() { unsetenv(kGatewayAddressEnv); }
};

// Takes the credentials from the environment's own files, so that the gateway's certificate
// verifies; tests of bad credentials then replace single paths.
GatewayConfig ConfigFor(ps::TestEnv& env, std::string target) {
  GatewayConfig c;
  c.files.ca = env.CaFile();
  c.files.cert = env.CertFile();
  c.files.key = env.KeyFile();
  c.socket_target = std::move(target);
  return c;
}

std::unique_ptr<ps::TestEnv> StartEnv(bool unix_socket, bool tcp) {
  ps::TestEnvOptions opts;
  opts.fixture = ps::OnePhoneFixture(ps::GenerateContacts(3, 1));
  opts.gateway_unix = unix_socket;
  opts.gateway_tcp = tcp;
  std::string error;
  // A failed start is recorded below but still returns null, so callers must check the pointer
  // before they use it.
  auto env = ps::TestEnv::Start(std::move(opts), &error);
  EXPECT_TRUE(env) << error;
  return env;
}

// Lists users and the first user's devices through the gateway's clients.
void ExpectGatewayAnswers(APIGateway& gw, ps::TestEnv& env) {
  // A gRPC client context serves one call only, hence a second one for the device list. The ASSERT
  // macros leave just this helper, not the test that called it.
  grpc::ClientContext uids_ctx;
  auto uids = rpc::Call(*gw.Users, &common::UserManagerClient::ListUIDs, uids_ctx, cm::ListUIDsRequest());
  ASSERT_TRUE(uids.ok()) << uids.err.text();
  ASSERT_EQ(uids->uids_size(), 1);
  EXPECT_EQ(uids->uids(0), "u1");

  cm::ListEndDeviceRequest req;
  req.set_uid("u1");
  grpc::ClientContext dev_ctx;
  auto devices = rpc::Call(*gw.Devices, &common::EndDeviceServiceClient::ListEndDevices, dev_ctx, req);
  ASSERT_TRUE(devices.ok()) << devices.err.text();
  ASSERT_EQ(devices->devices_size(), 1);
  EXPECT_EQ(devices->devices(0).unique_deivce_id(), "p1");
  // The address is compared with the one this environment's phone reports, which ties the answer
  // to the simulator started by the test.
  EXPECT_EQ(devices->devices(0).device_api_url(), env.Phone("p1")->ApiUrl());
}

// Every one of the fourteen client fields is set (sdk_clients_test shows
// they all call through `conn`).
void ExpectEveryClientSet(const APIGateway& gw) {
  // The fields have different types, so plain addresses are compared. They stand in the record's
  // order, counted from 0: a failure at index 4 means PeripheralDevice. A field added to the
  // record must be added here by hand.
  const void* clients[] = {gw.Box.get(),          gw.Users.get(),        gw.Devices.get(),
                           gw.Permisions.get(),   gw.PeripheralDevice.get(), gw.ISCSIService.get(),
                           gw.FileTransfer.get(), gw.PkgManager.get(),   gw.AccessControler.get(),
                           gw.Btrfs.get(),        gw.DirMonitor.get(),   gw.Message.get(),
                           gw.TvOS.get(),         gw.Version.get()};
  for (size_t i = 0; i < std::size(clients); ++i) EXPECT_NE(clients[i], nullptr) << "client field " << i;
}

TEST(SdkGatewayTest, DialsTheUnixSocketWithTls) {
  GatewayAddressEnv unset(nullptr);
  // Only the unix socket is served, so a dial that went to TCP could not succeed.
  auto env = StartEnv(true, false);
  ASSERT_TRUE(env);
  auto gw = NewAPIGateway(DialContext::WithTimeout(seconds(20)), ConfigFor(*env, env->GatewayUnixTarget()));
  ASSERT_TRUE(gw.ok()) << gw.err.text();
  EXPECT_NE(gw->cred, nullptr);
  ExpectEveryClientSet(*gw);
  ExpectGatewayAnswers(*gw, *env);
}

TEST(SdkGatewayTest, EmptyAddressVariableStillDialsTheSocket) {
  // Set but empty has to count as unset: the dial code tests the first character as well as the
  // pointer. Otherwise it would dial an empty address in plaintext.
  GatewayAddressEnv empty("");
  auto env = StartEnv(true, false);
  ASSERT_TRUE(env);
  auto gw = NewAPIGateway(DialContext::WithTimeout(seconds(20)), ConfigFor(*env, env->GatewayUnixTarget()));
  ASSERT_TRUE(gw.ok()) << gw.err.text();
  ExpectGatewayAnswers(*gw, *env);
}

TEST(SdkGatewayTest, AddressVariableDialsPlaintextTcpButStillNeedsTheFiles) {
  auto env = StartEnv(false, true);
  ASSERT_TRUE(env);
  // The address is known only once the environment runs, so here the variable is set after the
  // start.
  GatewayAddressEnv tcp(env->GatewayTcpAddress().c_str());
  // The socket target is ignored on this path.
  GatewayConfig config = ConfigFor(*env, "unix://" + env->dir().File("nothing.sock"));
  auto gw = NewAPIGateway(DialContext::WithTimeout(seconds(20)), config);
  ASSERT_TRUE(gw.ok()) << gw.err.text();
  EXPECT_NE(gw->cred, nullptr);  // kept for device connections
  ExpectGatewayAnswers(*gw, *env);

  // The plaintext dial itself would work without this file, yet the credentials are built first,
  // so the missing certificate must still end the call with its own error.
  config.files.cert = env->dir().File("missing.crt");
  auto missing = NewAPIGateway(DialContext::WithTimeout(seconds(20)), config);
  EXPECT_EQ(missing.err.text(), "open " + config.files.cert + ": no such file or directory");
}

TEST(SdkGatewayTest, BadCredentialsFailInsteadOfHanging) {
  GatewayAddressEnv unset(nullptr);
  auto env = StartEnv(true, false);
  ASSERT_TRUE(env);
  ps::TempDir other;
  ASSERT_EQ(ps::WriteCertSet(other.path()), "");
  ASSERT_TRUE(ps::WriteFile(other.File("empty.crt"), ""));

  GatewayConfig mismatched = ConfigFor(*env, env->GatewayUnixTarget());
  // The certificate stays the environment's while the key comes from another set, so each file is
  // readable and only the pair is wrong.
  mismatched.files.key = other.File(ps::kAppKey);
  GatewayConfig empty_ca = ConfigFor(*env, env->GatewayUnixTarget());
  empty_ca.files.ca = other.File("empty.crt");
  for (const auto& [config, error] :
       {std::pair{mismatched, std::string("tls: private key does not match public key")},
        std::pair{empty_ca, "credentials: failed to append certificates from " + other.File("empty.crt")}}) {
    // No deadline at all: a hang here would be the fault under test.
    auto gw = NewAPIGateway(DialContext(), config);
    EXPECT_FALSE(gw.value);
    EXPECT_EQ(gw.err.text(), error);
  }
}

TEST(SdkGatewayTest, ServerOutsideTheCaPoolIsNeverTrusted) {
  GatewayAddressEnv unset(nullptr);
  auto env = StartEnv(true, false);
  ASSERT_TRUE(env);
  ps::TempDir other;
  ASSERT_EQ(ps::WriteCertSet(other.path()), "");

  // Only another CA: the gateway's certificate does not verify.
  GatewayConfig foreign = ConfigFor(*env, env->GatewayUnixTarget());
  foreign.files.ca = other.File(ps::kCaCert);
  // A failed handshake is retried like any other connection failure, so the deadline is what ends
  // this wait, and its text is the error. With the first pause at 1 s ±20 %, 1.5 s leaves room for
  // a second try.
  auto gw = NewAPIGateway(DialContext::WithTimeout(milliseconds(1500)), foreign);
  EXPECT_EQ(gw.err.text(), "context deadline exceeded");

  // Both CAs in one file: every certificate of the file is trusted.
  const std::string bundle = other.File("bundle.crt");
  std::string both;
  // The foreign CA goes first and the right one second, so a loader that stopped after the first
  // certificate would fail this test.
  for (const auto& f : {other.File(ps::kCaCert), env->CaFile()}) {
    std::ifstream in(f);
    both.append(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_TRUE(ps::WriteFile(bundle, both));
  GatewayConfig bundled = ConfigFor(*env, env->GatewayUnixTarget());
  bundled.files.ca = bundle;
  auto ok = NewAPIGateway(DialContext::WithTimeout(seconds(20)), bundled);
  ASSERT_TRUE(ok.ok()) << ok.err.text();
  ExpectGatewayAnswers(*ok, *env);
}

TEST(SdkGatewayTest, DialEndsWithItsContext) {
  GatewayAddressEnv unset(nullptr);
  ps::TempDir dir;
  ASSERT_EQ(ps::WriteCertSet(dir.path()), "");
  GatewayConfig config;
  config.files = {dir.File(ps::kCaCert), dir.File(ps::kAppCert), dir.File(ps::kAppKey)};
  config.socket_target = "unix://" + dir.File("nobody.sock");

  // Nothing listens on the socket. The wait runs in slices of 100 ms cut off at the deadline, so
  // it ends soon after 300 ms.
  auto late = NewAPIGateway(DialContext::WithTimeout(milliseconds(300)), config);
  EXPECT_EQ(late.err.text(), "context deadline exceeded");

  std::stop_source stop;
  DialContext ctx;
  ctx.stop = stop.get_token();
  // This context has no deadline, so the stop request alone can end the dial. It comes after 200
  // ms and is seen at the next 100 ms poll, at about 300 ms.
  std::thread stopper([&] {
    std::this_thread::sleep_for(milliseconds(200));
    stop.request_stop();
  });
  auto cancelled = NewAPIGateway(ctx, config);
  // Needed before the thread object goes: destroying a joinable thread ends the process, and the
  // lambda refers to the local stop source.
  stopper.join();
  EXPECT_EQ(cancelled.err.text(), "context canceled");
}

TEST(SdkGatewayTest, DialWaitsUntilTheGatewayListens) {
  GatewayAddressEnv unset(nullptr);
  ps::TempDir dir;
  ASSERT_EQ(ps::WriteCertSet(dir.path()), "");
  GatewayConfig config;
  config.files = {dir.File(ps::kCaCert), dir.File(ps::kAppCert), dir.File(ps::kAppKey)};
  const std::string socket = dir.File("late.sock");
  config.socket_target = "unix://" + socket;

  auto dialled = std::async(std::launch::async,
                            [&] { return NewAPIGateway(DialContext::WithTimeout(seconds(30)), config); });
  // Half a second without a result shows that a missing socket file makes the dial wait instead of
  // fail.
  EXPECT_EQ(dialled.wait_for(milliseconds(500)), std::future_status::timeout);

  ps::SimOptions sim_options;
  // The simulator uses the certificate set that the waiting dial has already loaded; another set
  // would not verify.
  sim_options.certs_dir = dir.path();
  sim_options.fixture = ps::OnePhoneFixture({});
  sim_options.gateway_unix = socket;
  std::string error;
  auto sim = ps::PlatformSim::Start(sim_options, &error);
  // If this check ends the test, the future from std::async still waits in its destructor for the
  // dial, up to its 30 s deadline.
  ASSERT_TRUE(sim) << error;
  // The simulator must stay alive until here. The runtime's pauses between tries grow to about 3
  // s, well within the dial's deadline.
  auto gw = dialled.get();
  EXPECT_TRUE(gw.ok()) << gw.err.text();
}

}  // namespace
}  // namespace sdk
