// The typed clients of the gateway record and the device proxy: every client
// is made on its record's one connection, and every stream kind that the
// platform's services use runs through the shared stream layer
// (sdk/rpc/streams.h) against small in-process servers.

#include <google/protobuf/empty.pb.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/client_interceptor.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sdk/device_proxy.h"
#include "sdk/gateway.h"
#include "sdk/rpc/call.h"
#include "sdk/rpc/streams.h"
#include "sdk/rpc/text_format.h"

// Schema names that system headers define as macros (<linux/input-event-codes.h>
// and curses: KEY_*; X11: None; <sys/sysmacros.h>: major, minor) would break
// the generated code; none of those headers may come in with the SDK's.
#if defined(KEY_HOME) || defined(KEY_BACK) || defined(None) || defined(major) || defined(minor)
#error "a system header defines a macro that clashes with a schema name"
#endif

namespace sdk {
namespace {

namespace cm = corvane::apis::common;
namespace ld = corvane::apis::localdevice;
using google::protobuf::Empty;

// ---------------------------------------------------------------------------
// Test servers.

// How a test server plays one call, chosen by the client in the call's
// metadata so that one server method serves every case: `count` messages
// (replies of a server stream, exchanges of a bidirectional one, requests
// read by a client stream before a scripted error), then `end`.
struct Script {
  // Stays 0 when the call names no count, as with the unary calls, whose contexts carry no
  // metadata.
  int count = 0;
  // Default-constructed, so OK. Collect and Answer take an OK end as "run until the client closes"
  // and then ignore `count`; Feed honours `count` either way.
  grpc::Status end;
};

// gRPC wants metadata keys in lower case, and keys without a "-bin" suffix carry plain ASCII
// values, so a scripted error text has to be ASCII.
constexpr char kCountKey[] = "x-count";
constexpr char kCodeKey[] = "x-code";
constexpr char kTextKey[] = "x-text";

// Reads back what Play wrote. A missing key reads as an empty string and leaves that field of the
// script at its default.
Script ScriptOf(const grpc::ServerContext& ctx) {
  const auto& md = ctx.client_metadata();
  // Metadata values are string_refs with no terminating zero, so the copy takes the size
  // explicitly.
  auto value = [&](const char* key) {
    auto it = md.find(key);
    return it == md.end() ? std::string() : std::string(it->second.data(), it->second.size());
  };
  Script s;
  // std::stoi throws on text that is not a number; Play writes these values with std::to_string.
  if (std::string n = value(kCountKey); !n.empty()) s.count = std::stoi(n);
  if (std::string c = value(kCodeKey); !c.empty()) {
    // The code travels as its decimal number: DATA_LOSS is sent as "15" and cast back here.
    s.end = grpc::Status(static_cast<grpc::StatusCode>(std::stoi(c)), value(kTextKey));
  }
  return s;
}

// A context that asks the server for `count` messages, then `end`.
std::unique_ptr<grpc::ClientContext> Play(int count, const grpc::Status& end = grpc::Status::OK) {
  // A ClientContext serves one call and takes its metadata before that call starts, so each call
  // of a test gets a fresh context from here.
  auto ctx = std::make_unique<grpc::ClientContext>();
  ctx->AddMetadata(kCountKey, std::to_string(count));
  // An OK end sends neither code nor text, and ScriptOf then keeps the default OK.
  if (!end.ok()) {
    ctx->AddMetadata(kCodeKey, std::to_string(end.error_code()));
    ctx->AddMetadata(kTextKey, end.error_message());
  }
  return ctx;
}

// Server stream: `count` replies made by make(i), then the scripted end.
template <class Rep, class Make>
grpc::Status Feed(grpc::ServerContext* ctx, grpc::ServerWriter<Rep>* w, Make make) {
  // Play(2) makes this write make(0) and make(1) and return OK, which the client sees as end of
  // stream. With Play(1, failure) the one reply goes out before the error status, so the client
  // must get both, in that order.
  const Script s = ScriptOf(*ctx);
  for (int i = 0; i < s.count; ++i) {
    // Write returns false once the call can carry no more messages, so the rest of the script is
    // dropped.
    if (!w->Write(make(i))) return grpc::Status::CANCELLED;
  }
  return s.end;
}

// The requests that client-streaming servers received, by method.
class Received {
 public:
  // Runs on the server's handler threads while the test thread may call Take, hence the lock
  // around the map. Requests are kept as text, so that a test can compare them with literals.
  void Add(const std::string& method, const google::protobuf::Message& request) {
    std::lock_guard<std::mutex> lock(mu_);
    by_method_[method].push_back(rpc::OneLineText(request));
  }
  // The requests received since the last call, as one-line texts.
  std::vector<std::string> Take(const std::string& method) {
    std::lock_guard<std::mutex> lock(mu_);
    // For a method with no requests operator[] creates an empty entry, so the answer is an empty
    // list and not an error. The exchange leaves the entry empty, so the next call of the same
    // method starts from a clean list.
    return std::exchange(by_method_[method], {});
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::vector<std::string>> by_method_;
};

// Client stream: records requests until the client closes its side, or,
// when the script ends in an error, until `count` were read.
template <class Req>
grpc::Status Collect(grpc::ServerContext* ctx, grpc::ServerReader<Req>* r, Received& log,
                     const std::string& method) {
  const Script s = ScriptOf(*ctx);
  // One message serves all reads; each Read replaces its contents, and Add turns it into text
  // before the next one.
  Req request;
  // With an OK end the first half of the condition holds throughout, and only a failed Read leaves
  // the loop. With an error and count 1, n = 0 reads one request, then n = 1 fails the test and
  // the error is returned while the client's side is still open.
  for (int n = 0; s.end.ok() || n < s.count; ++n) {
    if (!r->Read(&request)) break;
    log.Add(method, request);
  }
  // Each request was recorded before this status is sent, so a test that has seen the end of the
  // call can Take the requests without waiting. The Empty reply stays as gRPC made it.
  return s.end;
}

// Bidirectional: answers each request with make(request) until the client
// closes its side, or, when the script ends in an error, `count` times.
template <class Req, class Rep, class Make>
grpc::Status Answer(grpc::ServerContext* ctx, grpc::ServerReaderWriter<Rep, Req>* stream, Make make) {
  // Reading and writing alternate on one thread, so the client gets one answer per request, in the
  // order of its requests. As in Collect, `count` matters only for a script that ends in an error.
  const Script s = ScriptOf(*ctx);
  Req request;
  for (int n = 0; s.end.ok() || n < s.count; ++n) {
    if (!stream->Read(&request)) break;
    // A failed Write means that the call is over; reading on would gain nothing.
    if (!stream->Write(make(request))) return grpc::Status::CANCELLED;
  }
  return s.end;
}

// Only the streaming methods the tests call are implemented; every other
// method answers UNIMPLEMENTED.
class TestFileHandler final : public cm::FileHandler::Service {
 public:
  explicit TestFileHandler(Received& log) : log_(log) {}
  grpc::Status walkDir(grpc::ServerContext* ctx, const cm::WalkDirRequest* req,
                       grpc::ServerWriter<cm::WalkDirReply>* w) override {
    // The lambda may capture `req` by reference because Feed finishes all its writes before this
    // handler returns.
    return Feed(ctx, w, [&](int i) {
      cm::WalkDirReply r;
      r.set_path(req->path() + "/f" + std::to_string(i));
      // The first reply's size is 0, a default value that the text form leaves out. That is why
      // the expected texts are `path: "/home/u1/f0"` and then `path: "/home/u1/f1" size: 1`.
      r.set_size(i);
      return r;
    });
  }
  grpc::Status walkDirDuplex(grpc::ServerContext* ctx,
                             grpc::ServerReaderWriter<cm::WalkDirReply, cm::WalkDirRequest>* s) override {
    return Answer(ctx, s, [](const cm::WalkDirRequest& q) {
      cm::WalkDirReply r;
      r.set_path(q.path());
      // Set in the answer and absent from the request, so an answer cannot be mistaken for an echo
      // of the request.
      r.set_isdir(true);
      return r;
    });
  }
  grpc::Status createDir(grpc::ServerContext* ctx, grpc::ServerReader<cm::CreateDirRequest>* r,
                         Empty*) override {
    // The name is the key under which the test takes the requests; it must equal `method` in the
    // matching row of ClientStreamCases.
    return Collect(ctx, r, log_, "createDir");
  }

 private:
  Received& log_;
};

class TestFileTransfer final : public cm::FileTransferService::Service {
 public:
  grpc::Status QueryTask(grpc::ServerContext* ctx, const cm::TaskID* req,
                         grpc::ServerWriter<cm::Task>* w) override {
    return Feed(ctx, w, [&](int i) {
      cm::Task t;
      // Echoes the id of the request, so the expected texts also show that the request reached the
      // server.
      t.mutable_id()->set_id(req->id());
      t.set_file_name("part" + std::to_string(i));
      return t;
    });
  }
};

class TestPeripheralDevice final : public cm::PeripheralDeviceService::Service {
 public:
  grpc::Status DeviceChanged(grpc::ServerContext* ctx, const Empty*, grpc::ServerWriter<Empty>* w) override {
    // An Empty has no fields and its text is "", so for this stream the comparison comes down to
    // the number of replies.
    return Feed(ctx, w, [](int) { return Empty(); });
  }
};

class TestMessage final : public cm::MessageService::Service {
 public:
  grpc::Status LatestMessage(grpc::ServerContext* ctx, const Empty*, grpc::ServerWriter<cm::Msg>* w) override {
    return Feed(ctx, w, [](int i) {
      cm::Msg m;
      // Numbered from 1, as an id of 0 would be missing from the first reply's text.
      m.set_id(i + 1);
      m.set_message_type(cm::NEW_USER);
      // The title is not ASCII on purpose of comparison: the expected text holds the same
      // characters unescaped, so OneLineText has to leave UTF-8 as it is.
      m.set_title("新用户 " + std::to_string(i));
      return m;
    });
  }
};

class TestPhotoLibrary final : public ld::PhotoLibrary::Service {
 public:
  grpc::Status ListAssetsByIds(grpc::ServerContext* ctx, const ld::ListAssetsByIdsRequest* req,
                               grpc::ServerWriter<ld::PhotoMeta>* w) override {
    return Feed(ctx, w, [&](int i) {
      ld::PhotoMeta m;
      // The request must name at least one id, as the index is taken modulo their number. With
      // "a1" and "a2", reply 0 names the first and reply 1 the second.
      m.set_id(req->ids(i % req->ids_size()));
      m.set_size(100 * (i + 1));
      return m;
    });
  }
};

class TestRemoteControl final : public ld::RemoteControl::Service {
 public:
  explicit TestRemoteControl(Received& log) : log_(log) {}
  grpc::Status MouseMoveStream(grpc::ServerContext* ctx, grpc::ServerReader<ld::SendMouseMoveRequest>* r,
                               Empty*) override {
    return Collect(ctx, r, log_, "MouseMoveStream");
  }
  grpc::Status MouseWheelStream(grpc::ServerContext* ctx, grpc::ServerReader<ld::SendMouseWheelRequest>* r,
                                Empty*) override {
    return Collect(ctx, r, log_, "MouseWheelStream");
  }
  grpc::Status BleScanDevices(grpc::ServerContext* ctx, const Empty*,
                              grpc::ServerWriter<ld::BleScanDevicesResponse>* w) override {
    return Feed(ctx, w, [](int i) {
      ld::BleScanDevicesResponse r;
      auto* d = r.add_devices();
      d->set_address("AA:0" + std::to_string(i));
      // Falls by one per reply, -40 and then -41, so replies that were swapped or repeated would
      // show.
      d->set_rssi(-40 - i);
      return r;
    });
  }
  grpc::Status DebugTest(grpc::ServerContext* ctx, const Empty*,
                         grpc::ServerWriter<ld::DebugTestReply>* w) override {
    return Feed(ctx, w, [](int i) {
      ld::DebugTestReply r;
      r.set_top("load " + std::to_string(i));
      return r;
    });
  }

 private:
  Received& log_;
};

class TestRim final : public ld::Rim::Service {
 public:
  grpc::Status ListenInputFocus(grpc::ServerContext* ctx, const Empty*,
                                grpc::ServerWriter<ld::InputContentReply>* w) override {
    return Feed(ctx, w, [](int i) {
      ld::InputContentReply r;
      // ListenInputBlur has the same request and reply types, so the compiler would accept one
      // method in place of the other; the different words tell them apart.
      r.set_text("focus " + std::to_string(i));
      return r;
    });
  }
  grpc::Status ListenInputBlur(grpc::ServerContext* ctx, const Empty*,
                               grpc::ServerWriter<ld::InputContentReply>* w) override {
    return Feed(ctx, w, [](int i) {
      ld::InputContentReply r;
      r.set_text("blur " + std::to_string(i));
      return r;
    });
  }
};

// Records the method and the connection of every call made on the channel.
struct SeenCall {
  std::string method;
  // Kept for comparing addresses; the tests do not call through it.
  const grpc::ChannelInterface* channel;
};

class CallRecorder : public grpc::experimental::ClientInterceptorFactoryInterface {
 public:
  // Both pointers are borrowed and must outlive the channel that owns this factory. The fixture
  // sees to that by declaring `seen_mu_` and `seen_` before `conn_`.
  CallRecorder(std::mutex* mu, std::vector<SeenCall>* seen) : mu_(mu), seen_(seen) {}
  // gRPC asks the factory for an interceptor once for each call on the channel, so recording here,
  // and not in Intercept, gives one entry per call. Intercept runs several times during a call.
  grpc::experimental::Interceptor* CreateClientInterceptor(grpc::experimental::ClientRpcInfo* info) override {
    std::lock_guard<std::mutex> lock(*mu_);
    seen_->push_back({info->method(), info->channel()});
    // The runtime takes ownership of the interceptor and deletes it with the call.
    return new PassThrough;
  }

 private:
  struct PassThrough : grpc::experimental::Interceptor {
    // A batch of operations waits until the interceptor lets it go on; without Proceed the call
    // would hang.
    void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override { methods->Proceed(); }
  };
  std::mutex* mu_;
  std::vector<SeenCall>* seen_;
};

// A gateway record and a device proxy whose connection is one in-process
// channel to the test servers, with their clients made as the real records
// make them.
class SdkClientsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No listening port is added: the server is reached through the in-process channel alone, so
    // the tests need neither a socket nor certificates.
    grpc::ServerBuilder builder;
    // The services have different types, so the list names their common base explicitly. The
    // server keeps these pointers and does not own the services.
    for (grpc::Service* s : std::initializer_list<grpc::Service*>{
             &file_handler_, &file_transfer_, &peripheral_, &message_, &photos_, &remote_, &rim_}) {
      builder.RegisterService(s);
    }
    server_ = builder.BuildAndStart();
    // A failure here skips the test body, but TearDown still runs, which is why that checks
    // `server_` for null.
    ASSERT_NE(server_, nullptr);
    std::vector<std::unique_ptr<grpc::experimental::ClientInterceptorFactoryInterface>> factories;
    factories.push_back(std::make_unique<CallRecorder>(&seen_mu_, &seen_));
    // Interceptors can be given only when the channel is made, so the recorder goes in here and
    // then sees the calls of both records.
    conn_ = server_->experimental().InProcessChannelWithInterceptors(grpc::ChannelArguments(),
                                                                     std::move(factories));
    // The connection is set before MakeClients, which is handed nothing but the record.
    gw_.conn = conn_;
    MakeClients(gw_);
    proxy_.conn = conn_;
    MakeClients(proxy_);
  }
  void TearDown() override {
    // Shutdown without a deadline waits for handlers still running, so none of them uses
    // `received_` or a service while the fixture is being destroyed.
    if (server_) server_->Shutdown();
  }

  std::vector<SeenCall> TakeSeen() {
    std::lock_guard<std::mutex> lock(seen_mu_);
    // Empties the list as it reads it, so each row of a table sees just the calls made since the
    // row before.
    return std::exchange(seen_, {});
  }

  // Declared before the two services that hold a reference to it, so it is made before them and
  // destroyed after them.
  Received received_;
  TestFileHandler file_handler_{received_};
  TestFileTransfer file_transfer_;
  TestPeripheralDevice peripheral_;
  TestMessage message_;
  TestPhotoLibrary photos_;
  TestRemoteControl remote_{received_};
  TestRim rim_;
  // Declared after the services, so the server is destroyed first and never holds a pointer to a
  // service that is gone.
  std::unique_ptr<grpc::Server> server_;

  std::mutex seen_mu_;
  std::vector<SeenCall> seen_;
  std::shared_ptr<grpc::Channel> conn_;
  APIGateway gw_;
  DeviceProxy proxy_;
};

// ---------------------------------------------------------------------------
// Every client field is set and calls through the record's one connection.

// A client field, and one unary call through it; the test servers implement
// no unary method, so every call answers UNIMPLEMENTED from the server.
struct ClientField {
  const char* field;
  // Worked out when the table is built, and checked before `call`, which dereferences the client.
  bool set;
  std::function<rpc::Error()> call;
  const char* method;  // the full method name the call must carry
};

// The function keeps a reference to the record's unique_ptr, not to the client. A row for an unset
// field can thus be built without touching the null pointer, but the record must outlive the
// function.
template <class Client, class Method>
std::function<rpc::Error()> UnaryThrough(const std::unique_ptr<Client>& client, Method method) {
  return [&client, method] {
    grpc::ClientContext ctx;
    // The braces stand for an empty request of whatever type the method takes. Its contents do not
    // matter, as the server refuses the method.
    return rpc::Call(*client, method, ctx, {}).err;
  };
}

// Each field is set and its call goes out once, on `conn`, under the
// expected method. No two rows may reach the same service: a row that names
// one field but calls through another would leave its field unchecked.
void ExpectOnTheOneConnection(const std::vector<ClientField>& fields,
                              const std::function<std::vector<SeenCall>()>& take_seen,
                              const grpc::ChannelInterface* conn) {
  // Maps each service reached so far to the field that reached it.
  std::map<std::string, std::string> field_of_service;
  for (const ClientField& f : fields) {
    SCOPED_TRACE(f.field);
    // Ends the whole check at the first unset field, before its call would dereference null; later
    // rows are then not looked at.
    ASSERT_TRUE(f.set);
    const rpc::Error err = f.call();
    EXPECT_EQ(err.code(), grpc::StatusCode::UNIMPLEMENTED) << err.text();
    const std::vector<SeenCall> seen = take_seen();
    // An assertion that stops, because the lines below index the first entry. Two entries would
    // mean that one client call went out twice.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, f.method);
    // The same address means the same channel: a client made on a second connection to the same
    // server would answer alike and fail only here.
    EXPECT_EQ(seen[0].channel, conn);
    // Cuts the method off at the last slash: "/corvane.apis.common.BoxService/QueryInfo" gives
    // "/corvane.apis.common.BoxService".
    const std::string service = seen[0].method.substr(0, seen[0].method.rfind('/'));
    // emplace leaves an existing entry alone, so on a clash `it` still points to the earlier
    // field, which the message then names.
    const auto [it, fresh] = field_of_service.emplace(service, f.field);
    EXPECT_TRUE(fresh) << service << " is also reached through " << it->second;
  }
}

TEST_F(SdkClientsTest, GatewayClientsAreAllSetOnTheOneConnection) {
  // The table is kept by hand: a client field added to the record is checked only once it has a
  // row here. Any unary method of the service will do, as none is implemented.
  const std::vector<ClientField> fields = {
      {"Box", gw_.Box != nullptr, UnaryThrough(gw_.Box, &common::BoxServiceClient::QueryInfo),
       "/corvane.apis.common.BoxService/QueryInfo"},
      {"Users", gw_.Users != nullptr, UnaryThrough(gw_.Users, &common::UserManagerClient::ListUIDs),
       "/corvane.apis.common.UserManager/ListUIDs"},
      {"Devices", gw_.Devices != nullptr, UnaryThrough(gw_.Devices, &common::EndDeviceServiceClient::ListEndDevices),
       "/corvane.apis.common.EndDeviceService/ListEndDevices"},
      {"Permisions", gw_.Permisions != nullptr, UnaryThrough(gw_.Permisions, &common::PermissionManagerClient::Request),
       "/corvane.apis.common.PermissionManager/Request"},
      {"PeripheralDevice", gw_.PeripheralDevice != nullptr,
       UnaryThrough(gw_.PeripheralDevice, &common::PeripheralDeviceServiceClient::ListFilesystems),
       "/corvane.apis.common.PeripheralDeviceService/ListFilesystems"},
      {"ISCSIService", gw_.ISCSIService != nullptr,
       UnaryThrough(gw_.ISCSIService, &common::ISCSIServiceClient::DiscoverTargets),
       "/corvane.apis.common.ISCSIService/DiscoverTargets"},
      {"FileTransfer", gw_.FileTransfer != nullptr,
       UnaryThrough(gw_.FileTransfer, &common::FileTransferServiceClient::CreateQueue),
       "/corvane.apis.common.FileTransferService/CreateQueue"},
      {"PkgManager", gw_.PkgManager != nullptr, UnaryThrough(gw_.PkgManager, &sys::PackageManagerClient::InstallVBX),
       "/corvane.apis.sys.PackageManager/InstallVBX"},
      {"AccessControler", gw_.AccessControler != nullptr,
       UnaryThrough(gw_.AccessControler, &sys::AccessControlerServiceClient::SetAppAccessPolicy),
       "/corvane.apis.sys.AccessControlerService/SetAppAccessPolicy"},
      {"Btrfs", gw_.Btrfs != nullptr, UnaryThrough(gw_.Btrfs, &sys::BtrfsUtilClient::SubvolCreate),
       "/corvane.apis.sys.BtrfsUtil/SubvolCreate"},
      {"DirMonitor", gw_.DirMonitor != nullptr, UnaryThrough(gw_.DirMonitor, &sys::DirMonitorClient::FindNew),
       "/corvane.apis.sys.DirMonitor/FindNew"},
      {"Message", gw_.Message != nullptr, UnaryThrough(gw_.Message, &common::MessageServiceClient::ListMessages),
       "/corvane.apis.common.MessageService/ListMessages"},
      {"TvOS", gw_.TvOS != nullptr, UnaryThrough(gw_.TvOS, &sys::TvOSClient::Run), "/corvane.apis.sys.TvOS/Run"},
      {"Version", gw_.Version != nullptr, UnaryThrough(gw_.Version, &sys::VersionInfoServiceClient::Get),
       "/corvane.apis.sys.VersionInfoService/Get"},
  };
  // The lambda gives the free function access to the fixture's protected record of calls.
  ExpectOnTheOneConnection(fields, [this] { return TakeSeen(); }, gw_.conn.get());
}

TEST_F(SdkClientsTest, DeviceProxyClientsAreAllSetOnTheOneConnection) {
  // Method names include the package, so a client made for the common PermissionManager in place
  // of the localdevice one would fail on its row.
  const std::vector<ClientField> fields = {
      {"Config", proxy_.Config != nullptr, UnaryThrough(proxy_.Config, &localdevice::UserConfigClient::GetUserConfig),
       "/corvane.apis.localdevice.UserConfig/GetUserConfig"},
      {"Device", proxy_.Device != nullptr, UnaryThrough(proxy_.Device, &localdevice::DeviceServiceClient::Query),
       "/corvane.apis.localdevice.DeviceService/Query"},
      {"Dialog", proxy_.Dialog != nullptr, UnaryThrough(proxy_.Dialog, &localdevice::DialogManagerClient::Question),
       "/corvane.apis.localdevice.DialogManager/Question"},
      {"PhotoLibrary", proxy_.PhotoLibrary != nullptr,
       UnaryThrough(proxy_.PhotoLibrary, &localdevice::PhotoLibraryClient::MakeAlbum),
       "/corvane.apis.localdevice.PhotoLibrary/MakeAlbum"},
      {"Network", proxy_.Network != nullptr, UnaryThrough(proxy_.Network, &localdevice::NetworkManagerClient::Query),
       "/corvane.apis.localdevice.NetworkManager/Query"},
      {"Permission", proxy_.Permission != nullptr,
       UnaryThrough(proxy_.Permission, &localdevice::PermissionManagerClient::GetPermission),
       "/corvane.apis.localdevice.PermissionManager/GetPermission"},
      {"FileHandler", proxy_.FileHandler != nullptr,
       UnaryThrough(proxy_.FileHandler, &common::FileHandlerClient::query),
       "/corvane.apis.common.FileHandler/query"},
      {"Rim", proxy_.Rim != nullptr, UnaryThrough(proxy_.Rim, &localdevice::RimClient::GetInputText),
       "/corvane.apis.localdevice.Rim/GetInputText"},
      {"RemoteControl", proxy_.RemoteControl != nullptr,
       UnaryThrough(proxy_.RemoteControl, &localdevice::RemoteControlClient::SendKeyboardEvent),
       "/corvane.apis.localdevice.RemoteControl/SendKeyboardEvent"},
      {"Contact", proxy_.Contact != nullptr, UnaryThrough(proxy_.Contact, &localdevice::ContactsManagerClient::ListContacts),
       "/corvane.apis.localdevice.ContactsManager/ListContacts"},
  };
  ExpectOnTheOneConnection(fields, [this] { return TakeSeen(); }, proxy_.conn.get());
}

// ---------------------------------------------------------------------------
// Server streams.

// What a server stream delivered: each reply's one-line text, in order, and
// the error that ended the stream.
struct Drained {
  std::vector<std::string> texts;
  // Set in either outcome: an OK status from the server arrives here as EOF, a failure as its own
  // error.
  rpc::Error end;
};

// `Iface` is deduced apart from `Client`, so a method inherited from a base class is accepted.
// type_identity_t keeps `request` out of the deduction: its type follows from the method alone.
template <class Client, class Iface, class Req, class Rep>
std::function<Drained(std::unique_ptr<grpc::ClientContext>)> Drainer(
    const std::unique_ptr<Client>& client,
    std::unique_ptr<grpc::ClientReaderInterface<Rep>> (Iface::*method)(grpc::ClientContext*, const Req&),
    std::type_identity_t<Req> request) {
  // The request is copied, since the callers build it in local variables that are gone when the
  // function runs. The client is held by reference, so its record has to stay alive.
  return [&client, method, request](std::unique_ptr<grpc::ClientContext> ctx) {
    Drained d;
    auto s = rpc::OpenServerStream(*client, method, std::move(ctx), request);
    // A stream that failed to open has nothing to receive from, so its error is reported as the
    // end.
    if (s.err) {
      d.end = s.err;
      return d;
    }
    // Leaves only through an error, EOF included, so a server that never ended its stream would
    // keep the test here.
    for (;;) {
      auto r = s->Recv();
      if (r.err) {
        EXPECT_FALSE(r.value);  // an error never comes with a reply
        d.end = r.err;
        return d;
      }
      d.texts.push_back(rpc::OneLineText(*r));
    }
  };
}

struct ServerStreamCase {
  const char* method;
  std::function<Drained(std::unique_ptr<grpc::ClientContext>)> drain;
  // The error test uses the first of these alone.
  std::vector<std::string> first_two;  // texts of the first two replies
};

// The returned functions refer to clients inside `gw` and `proxy`, so the cases must not outlive
// the records.
std::vector<ServerStreamCase> ServerStreamCases(const APIGateway& gw, const DeviceProxy& proxy) {
  cm::WalkDirRequest walk;
  walk.set_path("/home/u1");
  cm::TaskID task;
  task.set_id("t7");
  ld::ListAssetsByIdsRequest assets;
  assets.add_ids("a1");
  assets.add_ids("a2");
  return {
      {"FileHandler/walkDir", Drainer(proxy.FileHandler, &common::FileHandlerClient::walkDir, walk),
       {R"(path: "/home/u1/f0")", R"(path: "/home/u1/f1" size: 1)"}},
      {"FileTransferService/QueryTask",
       Drainer(gw.FileTransfer, &common::FileTransferServiceClient::QueryTask, task),
       {R"(id { id: "t7" } file_name: "part0")", R"(id { id: "t7" } file_name: "part1")"}},
      {"PeripheralDeviceService/DeviceChanged",
       Drainer(gw.PeripheralDevice, &common::PeripheralDeviceServiceClient::DeviceChanged, Empty()),
       {"", ""}},
      {"MessageService/LatestMessage",
       Drainer(gw.Message, &common::MessageServiceClient::LatestMessage, Empty()),
       {R"(id: 1 message_type: NEW_USER title: "新用户 0")", R"(id: 2 message_type: NEW_USER title: "新用户 1")"}},
      {"PhotoLibrary/ListAssetsByIds",
       Drainer(proxy.PhotoLibrary, &localdevice::PhotoLibraryClient::ListAssetsByIds, assets),
       {R"(id: "a1" size: 100)", R"(id: "a2" size: 200)"}},
      {"RemoteControl/BleScanDevices",
       Drainer(proxy.RemoteControl, &localdevice::RemoteControlClient::BleScanDevices, Empty()),
       {R"(devices { address: "AA:00" rssi: -40 })", R"(devices { address: "AA:01" rssi: -41 })"}},
      {"RemoteControl/DebugTest",
       Drainer(proxy.RemoteControl, &localdevice::RemoteControlClient::DebugTest, Empty()),
       {R"(top: "load 0")", R"(top: "load 1")"}},
      {"Rim/ListenInputFocus", Drainer(proxy.Rim, &localdevice::RimClient::ListenInputFocus, Empty()),
       {R"(text: "focus 0")", R"(text: "focus 1")"}},
      {"Rim/ListenInputBlur", Drainer(proxy.Rim, &localdevice::RimClient::ListenInputBlur, Empty()),
       {R"(text: "blur 0")", R"(text: "blur 1")"}},
  };
}

TEST_F(SdkClientsTest, ServerStreamsDeliverEveryReplyThenEof) {
  for (const ServerStreamCase& c : ServerStreamCases(gw_, proxy_)) {
    SCOPED_TRACE(c.method);
    const Drained two = c.drain(Play(2));
    // Comparing whole lists checks the contents, the order and that no third reply came.
    EXPECT_EQ(two.texts, c.first_two);
    EXPECT_TRUE(two.end.IsEof()) << two.end.text();

    // A stream that sends nothing ends at the first Recv.
    const Drained none = c.drain(Play(0));
    EXPECT_TRUE(none.texts.empty());
    EXPECT_TRUE(none.end.IsEof()) << none.end.text();
  }
}

TEST_F(SdkClientsTest, ServerStreamErrorAfterAReplyArrivesUnchanged) {
  const grpc::Status failure(grpc::StatusCode::DATA_LOSS, "device went away");
  for (const ServerStreamCase& c : ServerStreamCases(gw_, proxy_)) {
    SCOPED_TRACE(c.method);
    // One reply is sent before the failure, so the error must neither replace that reply nor
    // arrive ahead of it.
    const Drained d = c.drain(Play(1, failure));
    EXPECT_EQ(d.texts, std::vector<std::string>{c.first_two[0]});
    EXPECT_FALSE(d.end.IsEof());
    EXPECT_EQ(d.end.code(), grpc::StatusCode::DATA_LOSS);
    // The text names the code as "DataLoss", not in the DATA_LOSS spelling of the enum.
    EXPECT_EQ(d.end.text(), "rpc error: code = DataLoss desc = device went away");
  }
}

// ---------------------------------------------------------------------------
// Client streams.

// What a client stream gave back: whether each Send succeeded, and the end.
struct Sent {
  std::vector<bool> sends_ok;
  bool got_reply = false;
  rpc::Error end;  // empty when CloseAndRecv answered the reply
};

// A lambda has no std::function type to deduce from, so type_identity_t takes `make` out of the
// deduction. `Req` comes from the method, and the lambda is then converted.
template <class Client, class Iface, class Req, class Rep>
std::function<Sent(std::unique_ptr<grpc::ClientContext>, int)> Sender(
    const std::unique_ptr<Client>& client,
    std::unique_ptr<grpc::ClientWriterInterface<Req>> (Iface::*method)(grpc::ClientContext*, Rep*),
    std::type_identity_t<std::function<Req(int)>> make) {
  return [&client, method, make](std::unique_ptr<grpc::ClientContext> ctx, int n) {
    Sent out;
    auto s = rpc::OpenClientStream(*client, method, std::move(ctx));
    if (s.err) {
      out.end = s.err;
      return out;
    }
    // Send answers an error that is false when empty, so the negation stores true for success. The
    // loop goes on after a failed Send, which keeps one entry per attempt.
    for (int i = 0; i < n; ++i) out.sends_ok.push_back(!s->Send(make(i)));
    // Closes the client's side and waits for the outcome. With an OK script the server's Collect
    // returns only after this close.
    auto reply = s->CloseAndRecv();
    out.got_reply = reply.value.has_value();
    out.end = reply.err;
    return out;
  };
}

struct ClientStreamCase {
  // Must match the name that the handler passes to Collect, or Take finds no requests.
  const char* method;  // as the test server records it
  std::function<Sent(std::unique_ptr<grpc::ClientContext>, int)> send;
  std::vector<std::string> first_two;  // texts of the first two requests
};

std::vector<ClientStreamCase> ClientStreamCases(const DeviceProxy& proxy) {
  return {
      {"createDir", Sender(proxy.FileHandler, &common::FileHandlerClient::createDir,
                           [](int i) {
                             cm::CreateDirRequest r;
                             r.set_path("/home/u1/照片/" + std::to_string(i));
                             return r;
                           }),
       {R"(path: "/home/u1/照片/0")", R"(path: "/home/u1/照片/1")"}},
      {"MouseMoveStream", Sender(proxy.RemoteControl, &localdevice::RemoteControlClient::MouseMoveStream,
                                 [](int i) {
                                   ld::SendMouseMoveRequest r;
                                   r.set_x(10 + i);
                                   // For i = 0 this is 0 and drops out of the text, giving "x:
                                   // 10"; for i = 1 the text is "x: 11 y: -1".
                                   r.set_y(-i);
                                   return r;
                                 }),
       {"x: 10", "x: 11 y: -1"}},
      {"MouseWheelStream", Sender(proxy.RemoteControl, &localdevice::RemoteControlClient::MouseWheelStream,
                                  [](int i) {
                                    ld::SendMouseWheelRequest r;
                                    r.set_horizontal(i == 1);
                                    // 0.5 and 1.5 are exact in binary, so they print without
                                    // rounding digits. The flag above is false for i = 0 and
                                    // therefore missing from the first text.
                                    r.set_delta(0.5f + i);
                                    return r;
                                  }),
       {"delta: 0.5", "horizontal: true delta: 1.5"}},
  };
}

TEST_F(SdkClientsTest, ClientStreamsSendEveryRequestThenReceiveTheOneReply) {
  for (const ClientStreamCase& c : ClientStreamCases(proxy_)) {
    SCOPED_TRACE(c.method);
    // The 0 has no effect, since Collect ignores the count when the end is OK; the 2 decides how
    // many requests are sent.
    const Sent two = c.send(Play(0), 2);
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(two.sends_ok, (std::vector<bool>{true, true}));
    EXPECT_TRUE(two.got_reply);
    EXPECT_FALSE(two.end) << two.end.text();
    // No wait is needed: the handler records its requests before it returns, and the reply was
    // received after that.
    EXPECT_EQ(received_.Take(c.method), c.first_two);

    // Closed at once: nothing is sent, and the one reply still comes.
    const Sent none = c.send(Play(0), 0);
    EXPECT_TRUE(none.got_reply);
    EXPECT_FALSE(none.end) << none.end.text();
    EXPECT_TRUE(received_.Take(c.method).empty());
  }
}

TEST_F(SdkClientsTest, ClientStreamErrorBeforeTheClientClosesArrivesUnchanged) {
  const grpc::Status failure(grpc::StatusCode::FAILED_PRECONDITION, "no pointer device");
  for (const ClientStreamCase& c : ClientStreamCases(proxy_)) {
    SCOPED_TRACE(c.method);
    // The server fails after the first request, while the client's side is open.
    const Sent s = c.send(Play(1, failure), 1);
    // A call that ends in an error carries no reply, although the handler had an Empty at hand.
    EXPECT_FALSE(s.got_reply);
    EXPECT_EQ(s.end.code(), grpc::StatusCode::FAILED_PRECONDITION);
    EXPECT_EQ(s.end.text(), "rpc error: code = FailedPrecondition desc = no pointer device");
    // Shows that the error came after the first request was read, not in place of it.
    EXPECT_EQ(received_.Take(c.method), std::vector<std::string>{c.first_two[0]});
  }
}

// ---------------------------------------------------------------------------
// The one bidirectional stream: FileHandler's walkDirDuplex.

cm::WalkDirRequest Walk(const std::string& path) {
  cm::WalkDirRequest r;
  r.set_path(path);
  return r;
}

TEST_F(SdkClientsTest, BidiStreamAnswersEachRequestAndEndsAfterCloseSend) {
  // Play(0) ends in OK, so the server answers until the client closes its side, whatever the
  // count.
  auto s = rpc::OpenBidiStream(*proxy_.FileHandler, &common::FileHandlerClient::walkDirDuplex, Play(0));
  ASSERT_TRUE(s.ok()) << s.err.text();
  for (const char* path : {"/a", "/b/c"}) {
    // Send answers an error, and an empty one is false. Stopping here matters, as the Recv below
    // would wait for an answer to a request that was not sent.
    ASSERT_FALSE(s->Send(Walk(path)));
    auto r = s->Recv();
    ASSERT_TRUE(r.ok()) << r.err.text();
    // The accessor is `isdir`, but the text shows the field under its schema name, "isDir".
    EXPECT_EQ(rpc::OneLineText(*r), "path: \"" + std::string(path) + "\" isDir: true");
  }
  // Makes the server's Read return false, on which Answer returns OK. Without it both sides would
  // wait for each other and the next Recv would not return.
  EXPECT_FALSE(s->CloseSend());
  auto end = s->Recv();
  EXPECT_FALSE(end.value);
  EXPECT_TRUE(end.err.IsEof()) << end.err.text();
}

TEST_F(SdkClientsTest, BidiStreamErrorAfterAnAnswerArrivesUnchanged) {
  auto s = rpc::OpenBidiStream(*proxy_.FileHandler, &common::FileHandlerClient::walkDirDuplex,
                               Play(1, grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "outside home")));
  ASSERT_TRUE(s.ok()) << s.err.text();
  ASSERT_FALSE(s->Send(Walk("/a")));
  // With count 1 the server answers "/a", then leaves its loop and returns the error. The answer
  // was written before the status, so it must arrive here first.
  auto first = s->Recv();
  ASSERT_TRUE(first.ok()) << first.err.text();
  s->Send(Walk("/etc"));  // may already find the stream ended; Recv tells why
  // The second request gets no answer, so this Recv yields the status that ended the stream.
  auto end = s->Recv();
  EXPECT_FALSE(end.value);
  EXPECT_EQ(end.err.code(), grpc::StatusCode::PERMISSION_DENIED);
  EXPECT_EQ(end.err.text(), "rpc error: code = PermissionDenied desc = outside home");
}

}  // namespace
}  // namespace sdk
