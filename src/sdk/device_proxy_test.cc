#include "sdk/device_proxy.h"

#include <google/protobuf/empty.pb.h>
#include <grpc/grpc.h>
#include <gtest/gtest.h>

#include <thread>

#include "sdk/cred.h"
#include "sdk/gateway.h"
#include "sdk/grpc_runtime.h"
#include "sdk/rpc/call.h"
#include "sdk/rpc/streams.h"
#include "tools/platform-sim/test_env.h"

namespace sdk {
namespace {

namespace ps = platform_sim;
namespace ld = corvane::apis::localdevice;
using std::chrono::seconds;

// A running stand-in with one phone "p1", and the gateway dialled on it.
class SdkDeviceProxyTest : public ::testing::Test {
 protected:
  // Each test runs in a process of its own that exits right after: hold
  // gRPC's runtime before the gateway's channel goes, as the service does at
  // its stop, so that no event engine ends while the exit handlers run.
  void TearDown() override { HoldGrpcRuntime(); }

  void Start(std::vector<ps::ContactEntry> contacts, ps::PhoneConfig phone = ps::PhoneConfig()) {
    unsetenv(kGatewayAddressEnv);
    ps::TestEnvOptions opts;
    opts.fixture = ps::OnePhoneFixture(std::move(contacts), std::move(phone));
    std::string error;
    env_ = ps::TestEnv::Start(std::move(opts), &error);
    ASSERT_TRUE(env_) << error;
    GatewayConfig config;
    config.files = {env_->CaFile(), env_->CertFile(), env_->KeyFile()};
    config.socket_target = env_->GatewayUnixTarget();
    auto gw = NewAPIGateway(DialContext::WithTimeout(seconds(20)), config);
    ASSERT_TRUE(gw.ok()) << gw.err.text();
    gw_ = std::make_unique<APIGateway>(std::move(*gw.value));
    phone_ = env_->Phone("p1");
  }

  std::unique_ptr<DeviceProxy> Proxy() {
    auto proxy = gw_->NewDeviceProxy(phone_->ApiUrl());
    EXPECT_TRUE(proxy.ok()) << proxy.err.text();
    return proxy.ok() ? std::make_unique<DeviceProxy>(std::move(*proxy.value)) : nullptr;
  }

  static rpc::Result<ld::ListContactsReply> ListOnce(DeviceProxy& proxy) {
    grpc::ClientContext ctx;
    return rpc::Call(*proxy.Contact, &localdevice::ContactsManagerClient::ListContacts, ctx,
                     google::protobuf::Empty());
  }

  // The whole address book through the stream, or the first error.
  static rpc::Result<std::vector<ld::Contact>> StreamAll(DeviceProxy& proxy, int* messages = nullptr) {
    auto s = rpc::OpenServerStream(*proxy.Contact, &localdevice::ContactsManagerClient::ListContactsStream,
                                   nullptr, ld::ListContactsStreamRequest());
    if (s.err) return s.err;
    std::vector<ld::Contact> all;
    for (int n = 0;; ++n) {
      auto r = s->Recv();
      if (r.err.IsEof()) {
        if (messages) *messages = n;
        return all;
      }
      if (r.err) return r.err;
      all.insert(all.end(), r->contacts().begin(), r->contacts().end());
    }
  }

  std::unique_ptr<ps::TestEnv> env_;
  std::unique_ptr<APIGateway> gw_;
  ps::PhoneServer* phone_ = nullptr;
};

TEST_F(SdkDeviceProxyTest, OneGrantServesCallsUntilItsDeadline) {
  Start(ps::GenerateContacts(7, 3));
  auto proxy = Proxy();
  // All ten clients are made (sdk_clients_test shows they share `conn`).
  const void* clients[] = {proxy->Config.get(),     proxy->Device.get(),     proxy->Dialog.get(),
                           proxy->PhotoLibrary.get(), proxy->Network.get(),  proxy->Permission.get(),
                           proxy->FileHandler.get(), proxy->Rim.get(),       proxy->RemoteControl.get(),
                           proxy->Contact.get()};
  for (size_t i = 0; i < std::size(clients); ++i) EXPECT_NE(clients[i], nullptr) << "client field " << i;
  for (int i = 0; i < 3; ++i) {
    auto r = ListOnce(*proxy);
    ASSERT_TRUE(r.ok()) << r.err.text();
    EXPECT_EQ(r->contacts_size(), 7);
  }
  auto streamed = StreamAll(*proxy);
  ASSERT_TRUE(streamed.ok()) << streamed.err.text();

  const auto grants = phone_->Grants();
  ASSERT_EQ(grants.size(), 1u);
  // Every device call carried the one token; the token request carried none.
  EXPECT_EQ(phone_->TokensSeen(), std::vector<std::string>(4, grants[0]));
  EXPECT_EQ(phone_->Stats().token_requests_with_token, 0);
}

TEST_F(SdkDeviceProxyTest, ExpiredOrMissingDeadlineLeadsToANewGrant) {
  for (bool no_deadline : {false, true}) {
    ps::PhoneConfig phone;
    phone.token_no_deadline = no_deadline;
    phone.token_ttl_ms = -1000;    // told to the client: already over
    phone.token_grace_ms = 60000;  // the phone itself still takes it
    Start(ps::GenerateContacts(2, 1), phone);
    auto proxy = Proxy();
    ASSERT_TRUE(ListOnce(*proxy).ok());
    ASSERT_TRUE(ListOnce(*proxy).ok());
    const auto grants = phone_->Grants();
    ASSERT_EQ(grants.size(), 2u) << "no_deadline=" << no_deadline;
    EXPECT_NE(grants[0], grants[1]);
    EXPECT_EQ(phone_->TokensSeen(), grants);
    // The expired token kept by the proxy is not sent with the new request.
    EXPECT_EQ(phone_->Stats().token_requests_with_token, 0);
  }
}

TEST_F(SdkDeviceProxyTest, RefusedGrantFailsTheCallWithoutSendingIt) {
  ps::PhoneConfig phone;
  phone.refuse_tokens = true;
  Start(ps::GenerateContacts(2, 1), phone);
  auto proxy = Proxy();

  auto unary = ListOnce(*proxy);
  EXPECT_FALSE(unary.value);
  EXPECT_EQ(unary.err.code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_NE(unary.err.message().find("token requests are refused"), std::string::npos)
      << unary.err.text();
  auto streamed = StreamAll(*proxy);
  EXPECT_EQ(streamed.err.code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(phone_->Stats().contacts_calls, 0);
  EXPECT_EQ(phone_->Stats().tokens_refused, 2);

  // The next call tries again.
  phone_->Update([](ps::PhoneConfig& c) { c.refuse_tokens = false; });
  EXPECT_TRUE(ListOnce(*proxy).ok());
  EXPECT_EQ(phone_->Stats().contacts_calls, 1);
}

TEST_F(SdkDeviceProxyTest, StreamDeliversEveryBatchInOrder) {
  const auto book = ps::GenerateContacts(23, 9);
  const struct {
    int batch;
    bool empties;
    int messages;
  } cases[] = {{5, false, 5}, {0, false, 1}, {10, true, 3 + 4}, {100, false, 1}};
  for (const auto& c : cases) {
    ps::PhoneConfig phone;
    phone.batch_size = c.batch;
    phone.empty_messages = c.empties;
    Start(book, phone);
    auto proxy = Proxy();
    int messages = 0;
    auto all = StreamAll(*proxy, &messages);
    ASSERT_TRUE(all.ok()) << all.err.text();
    EXPECT_EQ(messages, c.messages) << "batch " << c.batch;
    ASSERT_EQ(all->size(), book.size());
    for (size_t i = 0; i < book.size(); ++i) {
      EXPECT_EQ((*all)[i].id(), book[i].id);
      EXPECT_EQ((*all)[i].name(), book[i].name);
      EXPECT_EQ(std::vector<std::string>((*all)[i].phones().begin(), (*all)[i].phones().end()),
                book[i].phones);
    }
  }
}

TEST_F(SdkDeviceProxyTest, StreamErrorsReachTheCallerUnchanged) {
  const struct {
    ps::LegacyMode legacy;
    int fail_after;
    const char* error;
  } cases[] = {
      {ps::LegacyMode::kNotImplemented, -1,
       "rpc error: code = Unimplemented desc = method ListContactsStream not implemented"},
      {ps::LegacyMode::kUnimplementedEmpty, -1, "rpc error: code = Unimplemented desc = "},
      {ps::LegacyMode::kNone, 2, "rpc error: code = Internal desc = simulated stream failure"},
      {ps::LegacyMode::kNone, 0, "rpc error: code = Internal desc = simulated stream failure"},
  };
  for (const auto& c : cases) {
    ps::PhoneConfig phone;
    phone.legacy = c.legacy;
    phone.fail_after = c.fail_after;
    phone.batch_size = 2;
    Start(ps::GenerateContacts(9, 2), phone);
    auto proxy = Proxy();
    EXPECT_EQ(StreamAll(*proxy).err.text(), c.error);
    // The unary listing still answers on every phone.
    auto unary = ListOnce(*proxy);
    ASSERT_TRUE(unary.ok()) << unary.err.text();
    EXPECT_EQ(unary->contacts_size(), 9);
  }
}

TEST_F(SdkDeviceProxyTest, ConcurrentCallsShareTheProxy) {
  Start(ps::GenerateContacts(4, 5));
  auto proxy = Proxy();
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 3; ++i) ok += ListOnce(*proxy).ok() ? 1 : 0;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 24);
  // Tokens come only from grants, and later calls reuse a kept one.
  const auto grants = phone_->Grants();
  ASSERT_GE(grants.size(), 1u);
  for (const auto& seen : phone_->TokensSeen()) {
    EXPECT_NE(std::find(grants.begin(), grants.end(), seen), grants.end());
  }
  EXPECT_LT(grants.size(), 24u);
}

TEST_F(SdkDeviceProxyTest, UnparsableUrlGivesNoProxyAndUnreachableDeviceFailsTheCall) {
  Start({});
  auto bad = gw_->NewDeviceProxy("127.0.0.1:1234");
  EXPECT_FALSE(bad.value);
  EXPECT_EQ(bad.err.text(), "parse \"127.0.0.1:1234\": first path segment in URL cannot contain colon");

  // Nothing listens on the phone's port once it is shut down.
  const std::string url = phone_->ApiUrl();
  phone_->Shutdown();
  auto proxy = gw_->NewDeviceProxy(url);
  ASSERT_TRUE(proxy.ok()) << proxy.err.text();
  auto r = ListOnce(*proxy.value);
  EXPECT_EQ(r.err.code(), grpc::StatusCode::UNAVAILABLE);
}

// gRPC deletes a proxy's token plugin later, on one of its own threads. If
// that deletion released gRPC's last references, gRPC would wind its library
// down on that thread at no set time, even while the process exits (which
// crashed test programs at exit). So once the plugin is gone and the program
// has released every gRPC object, the library is still up.
TEST_F(SdkDeviceProxyTest, GrpcLibraryOutlivesTheLastProxy) {
  // No gateway record: its connection keeper holds the library for good.
  ps::TestEnvOptions opts;
  opts.fixture = ps::OnePhoneFixture(ps::GenerateContacts(1, 1));
  std::string error;
  env_ = ps::TestEnv::Start(std::move(opts), &error);
  ASSERT_TRUE(env_) << error;
  const CertFiles files{env_->CaFile(), env_->CertFile(), env_->KeyFile()};
  std::weak_ptr<metadataCredentials> plugin_creds;
  {
    CredOption tls = BuildClientCredOption(files.ca, files.key, files.cert);
    ASSERT_FALSE(tls.err) << tls.err.text();
    auto proxy = NewDeviceProxy(env_->Phone("p1")->ApiUrl(), tls.creds, files);
    ASSERT_TRUE(proxy.ok()) << proxy.err.text();
    ASSERT_TRUE(ListOnce(*proxy).ok());  // the token request ran on gRPC's plugin thread
    plugin_creds = proxy->metaCred;
  }
  // Only gRPC's pending deletion still holds the plugin.
  for (int i = 0; i < 3000 && !plugin_creds.expired(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(plugin_creds.expired());
  env_.reset();
  EXPECT_TRUE(grpc_is_initialized());
}

}  // namespace
}  // namespace sdk
