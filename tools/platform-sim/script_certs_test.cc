// The certificate script's sets work end to end: the gateway over TLS on a
// unix socket, and a device token signed with each kind of application key.

#include <google/protobuf/empty.pb.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "sdk/gateway.h"
#include "sdk/rpc/call.h"
#include "tools/platform-sim/test_env.h"

namespace platform_sim {
namespace {

TEST(PlatformSimScriptTest, EveryKeyKindOfTheScriptGetsADeviceToken) {
  const char* source = std::getenv("ADDRIX_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  // Cleared before anything connects, so that a value inherited from the caller's shell has no
  // part in the run.
  unsetenv("KWOAPP_API_GATEWAY_ADDRESS");
  for (const char* kind : {"ed25519", "rsa", "rsa-pkcs1"}) {
    TempDir dir;
    const std::string cmd = std::string("bash ") + source + "/tools/platform-sim/make-certs.sh " +
                            dir.path() + " " + kind + " >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

    SimOptions options;
    options.certs_dir = dir.path();
    options.fixture = OnePhoneFixture(GenerateContacts(3, 1));
    options.gateway_unix = dir.File("gw.sock");
    std::string error;
    auto sim = PlatformSim::Start(options, &error);
    ASSERT_TRUE(sim) << error;

    sdk::GatewayConfig config;
    config.files = {dir.File(kCaCert), dir.File(kAppCert), dir.File(kAppKey)};
    config.socket_target = sim->Gateway().UnixTarget();
    auto gw = sdk::NewAPIGateway(sdk::DialContext::WithTimeout(std::chrono::seconds(20)), config);
    ASSERT_TRUE(gw.ok()) << kind << ": " << gw.err.text();
    auto proxy = gw->NewDeviceProxy(sim->Phone("p1")->ApiUrl());
    ASSERT_TRUE(proxy.ok()) << proxy.err.text();
    grpc::ClientContext ctx;
    // The context carries no token, so a good reply means the proxy's client obtained one by
    // itself, with a request signed by this kind of key. The count below confirms that one grant
    // was enough.
    auto reply = sdk::rpc::Call(*proxy->Contact, &sdk::localdevice::ContactsManagerClient::ListContacts,
                                ctx, google::protobuf::Empty());
    ASSERT_TRUE(reply.ok()) << kind << ": " << reply.err.text();
    EXPECT_EQ(reply->contacts_size(), 3);
    EXPECT_EQ(sim->Phone("p1")->Stats().tokens_granted, 1) << kind;
  }
}

}  // namespace
}  // namespace platform_sim
