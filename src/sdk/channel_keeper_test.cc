#include "sdk/channel_keeper.h"

#include <grpcpp/create_channel.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sdk/gateway.h"
#include "sdk/rpc/call.h"
#include "tools/platform-sim/test_env.h"

namespace sdk {
namespace {

namespace ps = platform_sim;
namespace cm = corvane::apis::common;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A channel to a socket nobody listens on: idle until something connects it.
std::shared_ptr<grpc::Channel> ChannelToNobody(const ps::TempDir& dir) {
  return grpc::CreateChannel("unix://" + dir.File("nobody.sock"), grpc::InsecureChannelCredentials());
}

TEST(ChannelKeeperTest, LeavesAnIdleChannelIdle) {
  // An idle channel connects at its next call; a keeper that connected it
  // would try a down gateway again and again at rest.
  ps::TempDir dir;
  auto channel = ChannelToNobody(dir);
  ChannelKeeper keeper(channel);
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(channel->GetState(/*try_to_connect=*/false), GRPC_CHANNEL_IDLE);
}

TEST(ChannelKeeperTest, DoesNotHoldItsChannel) {
  // The channel goes with its last user, the keeper still alive: its watch
  // then ends on the channel's shutdown.
  ps::TempDir dir;
  auto channel = ChannelToNobody(dir);
  const std::weak_ptr<grpc::Channel> kept = channel;
  ChannelKeeper keeper(channel);
  channel.reset();
  EXPECT_TRUE(kept.expired());
}

TEST(ChannelKeeperTest, FailedGatewayConnectionComesBackWithoutCalls) {
  // The gateway goes down, a call finds it down, and the gateway returns:
  // the connection is made again and finished with no call waiting on it.
  ps::TempDir dir;
  ASSERT_EQ(ps::WriteCertSet(dir.path()), "");
  ps::SimOptions sim_options;
  sim_options.certs_dir = dir.path();
  sim_options.fixture = ps::OnePhoneFixture({});
  sim_options.gateway_unix = dir.File("gw.sock");
  std::string error;
  auto sim = ps::PlatformSim::Start(sim_options, &error);
  ASSERT_TRUE(sim) << error;
  GatewayConfig config;
  config.files = {dir.File(ps::kCaCert), dir.File(ps::kAppCert), dir.File(ps::kAppKey)};
  config.socket_target = "unix://" + sim_options.gateway_unix;
  unsetenv(kGatewayAddressEnv);
  auto gw = NewAPIGateway(DialContext::WithTimeout(seconds(20)), config);
  ASSERT_TRUE(gw.ok()) << gw.err.text();
  auto list_uids = [&] {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + seconds(5));
    return rpc::Call(*gw->Users, &common::UserManagerClient::ListUIDs, ctx, cm::ListUIDsRequest()).ok();
  };
  ASSERT_TRUE(list_uids());

  sim.reset();
  EXPECT_FALSE(list_uids());
  sim = ps::PlatformSim::Start(sim_options, &error);
  ASSERT_TRUE(sim) << error;
  // How soon is the end-to-end test's and the benchmark's to tell; here the
  // bound only ends a test whose connection never comes back.
  const auto until = std::chrono::steady_clock::now() + seconds(15);
  while (gw->conn->GetState(/*try_to_connect=*/false) != GRPC_CHANNEL_READY &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_EQ(gw->conn->GetState(/*try_to_connect=*/false), GRPC_CHANNEL_READY);
  EXPECT_TRUE(list_uids());
}

}  // namespace
}  // namespace sdk
