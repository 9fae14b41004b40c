#include <google/protobuf/empty.pb.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "localdevice/contacts.grpc.pb.h"
#include "localdevice/permission.grpc.pb.h"
#include "common/end_device.grpc.pb.h"
#include "common/users.grpc.pb.h"
#include "sdk/cred.h"
#include "sdk/dial.h"
#include "sdk/token.h"
#include "tools/platform-sim/test_env.h"

namespace platform_sim {
namespace {

namespace ld = corvane::apis::localdevice;
namespace cm = corvane::apis::common;
using std::chrono::milliseconds;

// Each test calls Start itself, so that it can pass its own phone configuration.
class PlatformSimServersTest : public ::testing::Test {
 protected:
  void Start(PhoneConfig phone = PhoneConfig()) {
    TestEnvOptions opts;
    opts.fixture = OnePhoneFixture(GenerateContacts(5, 1), phone);
    std::string error;
    env_ = TestEnv::Start(std::move(opts), &error);
    ASSERT_TRUE(env_) << error;
    files_ = {env_->CaFile(), env_->CertFile(), env_->KeyFile()};
    // The key goes before the certificate here, the reverse of their order in CertFiles.
    sdk::CredOption cred = sdk::BuildClientCredOption(files_.ca, files_.key, files_.cert);
    ASSERT_FALSE(cred.err) << cred.err.text();
    tls_ = cred.creds;
    phone_ = env_->Phone("p1");
    auto channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(phone_->port()), tls_);
    permissions_ = ld::PermissionManager::NewStub(channel);
    contacts_ = ld::ContactsManager::NewStub(channel);
  }

  grpc::Status Grant(const ld::RequestAuthTokenRequest& req, ld::RequestAuthTokenResponse* reply) {
    grpc::ClientContext ctx;
    return permissions_->RequestAuthToken(&ctx, req, reply);
  }

  grpc::Status List(const std::string& token) {
    grpc::ClientContext ctx;
    // An empty token stands for a call without the metadata entry, not for one with an empty
    // value.
    if (!token.empty()) ctx.AddMetadata("kwo_dapi_auth_token", token);
    ld::ListContactsReply reply;
    return contacts_->ListContacts(&ctx, google::protobuf::Empty(), &reply);
  }

  std::unique_ptr<TestEnv> env_;
  sdk::CertFiles files_;
  std::shared_ptr<grpc::ChannelCredentials> tls_;
  // Owned by env_ and valid only as long as it is.
  PhoneServer* phone_ = nullptr;
  std::unique_ptr<ld::PermissionManager::Stub> permissions_;
  std::unique_ptr<ld::ContactsManager::Stub> contacts_;
};

// Sends one good request and three that each break one rule to the same phone. Each variant fails
// a different check, and the exact message shows which one refused it.
TEST_F(PlatformSimServersTest, TokenRequestsAreCheckedLikeADevice) {
  Start();
  auto good = sdk::genRequestAuthTokenRequest(files_);
  ASSERT_TRUE(good.ok()) << good.err.text();

  TempDir other;
  ASSERT_EQ(WriteCertSet(other.path()), "");
  // Keeps this platform's CA file but takes the app certificate and key from the other set, so the
  // box certificate matches and the app certificate's issuer does not.
  sdk::CertFiles foreign_app = files_;  // an app of another platform
  foreign_app.cert = other.File(kAppCert);
  foreign_app.key = other.File(kAppKey);
  auto foreign = sdk::genRequestAuthTokenRequest(foreign_app);
  ASSERT_TRUE(foreign.ok());
  ld::RequestAuthTokenRequest other_box = *good;
  // A readable certificate, but not the CA's own. The app certificate and signature remain good,
  // so the box check alone can refuse this request.
  other_box.set_box_cert(foreign->app_cert());
  ld::RequestAuthTokenRequest tampered = *good;
  // Both certificates stay those of the good request, so a refusal can come only from the
  // signature check.
  tampered.set_signature("x" + good->signature().substr(1));

  const struct {
    const ld::RequestAuthTokenRequest* req;
    const char* refusal;  // null: granted
  } cases[] = {
      {&*good.value, nullptr},
      {&*foreign.value, "app_cert is not signed by the platform's CA"},
      {&other_box, "box_cert is not this platform's CA"},
      {&tampered, "bad signature"},
  };
  for (const auto& c : cases) {
    ld::RequestAuthTokenResponse reply;
    const grpc::Status st = Grant(*c.req, &reply);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(st.ok()) << st.error_message();
      EXPECT_EQ(reply.token().size(), 32u);
      EXPECT_TRUE(reply.has_deadline());
    } else {
      EXPECT_EQ(st.error_code(), grpc::StatusCode::PERMISSION_DENIED);
      EXPECT_EQ(st.error_message(), c.refusal);
    }
  }
  // Four requests went to one phone: the first granted, the other three refused.
  EXPECT_EQ(phone_->Stats().tokens_granted, 1);
  EXPECT_EQ(phone_->Stats().tokens_refused, 3);
}

// Gets two tokens from one phone, one already expired when granted and one with a minute to live,
// then tries four calls: no token, an unknown one, the expired one and the valid one.
TEST_F(PlatformSimServersTest, ContactsNeedACurrentlyValidToken) {
  PhoneConfig phone;
  phone.token_ttl_ms = -1;  // expired as soon as granted, no grace
  Start(phone);
  auto req = sdk::genRequestAuthTokenRequest(files_);
  ASSERT_TRUE(req.ok());
  ld::RequestAuthTokenResponse expired;
  ASSERT_TRUE(Grant(*req, &expired).ok());
  // Applies to later grants. The token already handed out keeps its expiry, which the
  // UNAUTHENTICATED result for it below relies on.
  phone_->Update([](PhoneConfig& c) { c.token_ttl_ms = 60000; });
  ld::RequestAuthTokenResponse valid;
  ASSERT_TRUE(Grant(*req, &valid).ok());

  EXPECT_EQ(List("").error_code(), grpc::StatusCode::UNAUTHENTICATED);
  EXPECT_EQ(List("made-up").error_code(), grpc::StatusCode::UNAUTHENTICATED);
  EXPECT_EQ(List(expired.token()).error_code(), grpc::StatusCode::UNAUTHENTICATED);
  EXPECT_TRUE(List(valid.token()).ok());
  // All four calls count, including the three refused for their token.
  EXPECT_EQ(phone_->Stats().contacts_calls, 4);
  EXPECT_EQ(phone_->Stats().contacts_calls_rejected, 3);
}

TEST_F(PlatformSimServersTest, GrantWithoutDeadlineCarriesNone) {
  PhoneConfig phone;
  phone.token_no_deadline = true;
  Start(phone);
  auto req = sdk::genRequestAuthTokenRequest(files_);
  ASSERT_TRUE(req.ok());
  ld::RequestAuthTokenResponse reply;
  ASSERT_TRUE(Grant(*req, &reply).ok());
  EXPECT_FALSE(reply.has_deadline());
  // A reply without a deadline still carries a usable token.
  EXPECT_TRUE(List(reply.token()).ok());
}

TEST_F(PlatformSimServersTest, PhonesRequireAClientCertificate) {
  Start();
  // Trusts the CA, so the client accepts the phone's certificate and the missing client
  // certificate is what breaks the connection.
  grpc::SslCredentialsOptions no_client_cert;
  std::ifstream in(files_.ca);
  no_client_cert.pem_root_certs.assign(std::istreambuf_iterator<char>(in), {});
  auto channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(phone_->port()),
                                     grpc::SslCredentials(no_client_cert));
  grpc::ClientContext ctx;
  ld::RequestAuthTokenResponse reply;
  const grpc::Status st = ld::PermissionManager::NewStub(channel)->RequestAuthToken(
      &ctx, ld::RequestAuthTokenRequest(), &reply);
  // The connection fails at the TLS level, before an RPC is dispatched, so the client sees
  // UNAVAILABLE rather than a refusal by the service, and the phone counts no token request.
  EXPECT_EQ(st.error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(phone_->Stats().token_requests, 0);
}

// The gateway would answer after 60000 ms but the client waits 300 ms, so the first call ends with
// its deadline. With the delay then set to 0, the same gateway answers the second call.
TEST_F(PlatformSimServersTest, DeviceListDelayOutlastsAShortDeadline) {
  TestEnvOptions opts;
  opts.fixture = OnePhoneFixture({});
  opts.fixture.list_devices_delay_ms = 60000;
  // The plaintext TCP listener lets the test use an insecure channel, without certificates.
  opts.gateway_unix = false;
  opts.gateway_tcp = true;
  std::string error;
  auto env = TestEnv::Start(std::move(opts), &error);
  ASSERT_TRUE(env) << error;
  auto stub = cm::EndDeviceService::NewStub(
      grpc::CreateChannel(env->GatewayTcpAddress(), grpc::InsecureChannelCredentials()));
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + milliseconds(300));
  cm::ListEndDeviceRequest req;
  req.set_uid("u1");
  cm::ListEndDeviceReply reply;
  EXPECT_EQ(stub->ListEndDevices(&ctx, req, &reply).error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);

  env->sim().Gateway().SetListDevicesDelay(0);
  // A ClientContext serves one call only, and the old one also carries the 300 ms deadline.
  grpc::ClientContext quick;
  ASSERT_TRUE(stub->ListEndDevices(&quick, req, &reply).ok());
  ASSERT_EQ(reply.devices_size(), 1);
  EXPECT_EQ(reply.devices(0).device_api_url(), env->Phone("p1")->ApiUrl());
  // The call that ran out of time counts too, so the total is two.
  EXPECT_EQ(env->sim().Gateway().Stats().list_devices_calls, 2);
}

// Asks the gateway behind `env`'s socket for its users over a new
// connection; the error text, or empty when it answered.
std::string ListUsersOverNewConnection(TestEnv& env) {
  sdk::CredOption cred = sdk::BuildClientCredOption(env.CaFile(), env.KeyFile(), env.CertFile());
  if (cred.err) return cred.err.text();
  sdk::ConnResult conn = sdk::dialConn(sdk::DialContext::WithTimeout(std::chrono::seconds(10)), cred.creds,
                                       env.GatewayUnixTarget());
  if (conn.err) return conn.err.text();
  grpc::ClientContext ctx;
  // The call has a deadline of its own, so a gateway that accepts but never answers can't hang the
  // test.
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  cm::ListUIDsReply reply;
  const grpc::Status st = cm::UserManager::NewStub(conn.conn)->ListUIDs(&ctx, cm::ListUIDsRequest(), &reply);
  return st.ok() ? "" : st.error_message();
}

// A socket file bound once and closed without a listener, as a stand-in
// that was killed leaves it.
void MakeStaleSocket(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Strictly shorter, so the zeroed address keeps a terminating NUL after the copied path.
  ASSERT_LT(path.size(), sizeof(addr.sun_path));
  std::memcpy(addr.sun_path, path.data(), path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0) << std::strerror(errno);
  // Closing doesn't unlink the file, and as listen was never called, a later connect to it is
  // refused.
  close(fd);
}

// Two local runs side by side: the second stand-in must neither take the
// socket from the first nor delete it when it gives up.
TEST(PlatformSimGatewayTest, ASecondStandInLeavesALiveSocketAlone) {
  TestEnvOptions opts;
  opts.fixture = OnePhoneFixture({});
  std::string error;
  auto first = TestEnv::Start(opts, &error);
  ASSERT_TRUE(first) << error;
  const std::string socket = first->dir().File("gw.sock");

  SimOptions second;
  second.certs_dir = first->dir().path();
  second.fixture = OnePhoneFixture({});
  second.gateway_unix = socket;
  EXPECT_EQ(PlatformSim::Start(second, &error), nullptr);
  EXPECT_EQ(error, "gateway: another server listens on " + socket + "; stop it first");
  EXPECT_TRUE(std::filesystem::is_socket(socket));
  EXPECT_EQ(ListUsersOverNewConnection(*first), "");

  // A socket that nobody listens on any more is stale and is taken over.
  TempDir dir;
  ASSERT_EQ(WriteCertSet(dir.path()), "");
  MakeStaleSocket(dir.File("gw.sock"));
  second.certs_dir = dir.path();
  second.gateway_unix = dir.File("gw.sock");
  // Drops the text of the expected failure above, so that a message printed here belongs to this
  // start.
  error.clear();
  EXPECT_NE(PlatformSim::Start(second, &error), nullptr) << error;
}

// The port plays no part in the verdict. The whole 127 block is loopback, so its unusual member
// passes, while the IPv4 and IPv6 wildcard addresses fail because they would listen on outside
// interfaces too.
TEST(PlatformSimGatewayTest, ListensOnLoopbackOnly) {
  const struct {
    const char* address;
    bool loopback;
  } cases[] = {{"127.0.0.1:0", true}, {"127.3.2.1:80", true}, {"localhost:9", true},
               {"[::1]:9", true},     {"0.0.0.0:0", false},   {"[::]:9", false},
               {"192.168.1.2:9", false}};
  for (const auto& c : cases) EXPECT_EQ(IsLoopbackAddress(c.address), c.loopback) << c.address;

  GatewayServer::Options opts;
  opts.tcp_address = "0.0.0.0:0";
  std::string error;
  // Start applies the loopback rule itself, so a caller need not have checked the address first.
  EXPECT_EQ(GatewayServer::Start(opts, {}, &error), nullptr);
  EXPECT_EQ(error, "gateway: the TCP address must be on loopback: 0.0.0.0:0");
}

}  // namespace
}  // namespace platform_sim
