#include "services/kwoapi/kwoapi.h"

#include <grpcpp/client_context.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <optional>

#include "google/protobuf/empty.pb.h"
#include "models/base_model.h"
#include "sdk/gateway.h"
#include "sdk/grpc_runtime.h"
#include "sdk/rpc/call.h"
#include "sdk/rpc/streams.h"
#include "services/kwoapi/idle_watchdog.h"

namespace kwoapi {

using sdk::rpc::Error;
using sdk::rpc::Result;
namespace common = corvane::apis::common;
namespace localdevice = corvane::apis::localdevice;

namespace {

// The seam between the SDK's Go-style errors and the service's status: the
// text stays what callers have always seen; the code follows the gRPC
// status the error carries.
util::Status ToStatus(const Error& err) {
  if (!err) return util::Status::OK();
  std::string text = err.text();
  switch (err.code()) {
    case grpc::StatusCode::DEADLINE_EXCEEDED: return util::Status::DeadlineExceeded(std::move(text));
    case grpc::StatusCode::UNAVAILABLE: return util::Status::Unavailable(std::move(text));
    case grpc::StatusCode::NOT_FOUND: return util::Status::NotFound(std::move(text));
    case grpc::StatusCode::INVALID_ARGUMENT: return util::Status::InvalidArgument(std::move(text));
    case grpc::StatusCode::PERMISSION_DENIED:
    case grpc::StatusCode::UNAUTHENTICATED: return util::Status::PermissionDenied(std::move(text));
    case grpc::StatusCode::RESOURCE_EXHAUSTED: return util::Status::ResourceExhausted(std::move(text));
    case grpc::StatusCode::UNIMPLEMENTED: return util::Status::Unimplemented(std::move(text));
    default: return util::Status::Internal(std::move(text));
  }
}

using Clock = std::chrono::steady_clock;

// A unary call's context: its deadline, and its place among the calls a
// stop cancels (the hold ends before the context).
struct CallContext {
  CallContext(OpenCalls& calls, Clock::time_point deadline) : hold(calls, ctx) {
    // The runtime takes deadlines on the wall clock only; it moves them to
    // its monotonic clock when the call starts, right after this.
    ctx.set_deadline(std::chrono::system_clock::now() +
                     std::chrono::duration_cast<std::chrono::system_clock::duration>(deadline - Clock::now()));
  }
  CallContext(OpenCalls& calls, std::chrono::milliseconds timeout) : CallContext(calls, Clock::now() + timeout) {}
  grpc::ClientContext ctx;
  OpenCalls::Hold hold;
};

EndDevice ToEndDevice(const common::EndDevice& d) {
  return EndDevice{d.unique_deivce_id(), d.name(), d.model(), d.device_api_url(), d.is_mobile(), d.is_online()};
}

void AppendContacts(localdevice::ListContactsReply& reply, Contacts& out) {
  for (auto& c : *reply.mutable_contacts()) {
    Contact& row = out.emplace_back();
    row.id = std::move(*c.mutable_id());
    row.name = std::move(*c.mutable_name());
    row.phones.reserve(c.phones_size());
    for (auto& p : *c.mutable_phones()) row.phones.push_back(std::move(p));
  }
}

// Starts a gateway call; returns its deadline. A failed connection is tried
// again at once, and the call waits briefly for it, so that the first call
// after the gateway's return reaches it. That wait is part of the call: it
// ends by the call's deadline, and at once at a stop, whose calls fail at
// once.
Clock::time_point StartGatewayCall(const sdk::APIGateway& gw, const OpenCalls& calls,
                                   const Deadlines& deadlines) {
  const Clock::time_point now = Clock::now();
  const Clock::time_point deadline = now + deadlines.gateway_call;
  if (gw.keeper) gw.keeper->Reconnect(std::min(deadline, now + deadlines.gateway_reconnect), calls.StopToken());
  return deadline;
}

Result<common::ListEndDeviceReply> ListEndDevicesCall(const sdk::APIGateway& gw, OpenCalls& calls,
                                                      const std::string& user_id, const Deadlines& deadlines) {
  CallContext call(calls, StartGatewayCall(gw, calls, deadlines));
  common::ListEndDeviceRequest req;
  req.set_uid(user_id);
  return sdk::rpc::Call(*gw.Devices, &sdk::common::EndDeviceServiceClient::ListEndDevices, call.ctx, req);
}

Result<Contacts> getContactsV2(sdk::DeviceProxy& proxy, OpenCalls& calls, std::chrono::milliseconds idle) {
  // The context is held from before the call starts (opening waits for the
  // device token) until after the call ends; the stream, which comes to own
  // it, is declared first so that it ends last.
  std::optional<sdk::rpc::ServerStream<localdevice::ListContactsReply>> stream;
  auto owned = std::make_unique<grpc::ClientContext>();
  grpc::ClientContext* ctx = owned.get();
  OpenCalls::Hold hold(calls, *ctx);
  auto reader = proxy.Contact->ListContactsStream(ctx, localdevice::ListContactsStreamRequest());
  if (!reader) return Error::New("rpc: cannot open stream");
  stream.emplace(std::move(owned), std::move(reader));
  IdleWatchdog watchdog([ctx] { ctx->TryCancel(); }, idle);
  Contacts contacts;
  while (true) {
    auto reply = stream->Recv();
    if (reply.err.IsEof()) return contacts;
    if (reply.err) {
      // What arrived before the failure is dropped: a backup is all or nothing.
      if (watchdog.Fired()) {
        return Error::Status(grpc::StatusCode::DEADLINE_EXCEEDED,
                             "no contacts from the device for " + std::to_string(idle.count()) + " ms");
      }
      // The platform's runtime says "context canceled"; this one says "Cancelled".
      if (reply.err.text().find("rpc error: code = Canceled desc = context canceled") != std::string::npos ||
          reply.err.code() == grpc::StatusCode::CANCELLED) {
        return Error::New("cancel exec!");
      }
      return Error::Wrap("", reply.err);
    }
    watchdog.Touch();
    AppendContacts(*reply, contacts);
  }
}

bool isUnsupportedMethodError(const Error& err) {
  // Older devices name the missing method in their answer; servers of other
  // stacks only say UNIMPLEMENTED, which means the same here.
  std::string text = err.text();
  return text.find("Unknown method") != std::string::npos ||
         text.find("method ListContactsStream not implemented") != std::string::npos ||
         err.code() == grpc::StatusCode::UNIMPLEMENTED;
}

Result<Contacts> getContactsV1(sdk::DeviceProxy& proxy, OpenCalls& calls, std::chrono::milliseconds timeout) {
  CallContext call(calls, timeout);
  auto reply = sdk::rpc::Call(*proxy.Contact, &sdk::localdevice::ContactsManagerClient::ListContacts, call.ctx,
                              google::protobuf::Empty());
  if (reply.err) return reply.err;
  Contacts contacts;
  AppendContacts(*reply, contacts);
  return contacts;
}

}  // namespace

Device::Device(std::unique_ptr<sdk::DeviceProxy> proxy) : proxy_(std::move(proxy)) {}
Device::Device(Device&&) noexcept = default;
Device& Device::operator=(Device&&) noexcept = default;
Device::~Device() = default;

KwoApiManager::KwoApiManager(std::unique_ptr<sdk::APIGateway> gw, Deadlines deadlines, sdk::GatewayConfig config)
    : deadlines_(deadlines) {
  auto reopen = [cred = gw->cred, config = std::move(config)]() -> std::shared_ptr<const sdk::APIGateway> {
    auto reopened = sdk::OpenAPIGateway(cred, config);
    if (reopened.err) {
      SPDLOG_ERROR("cannot connect to the API gateway again: {}", reopened.err.text());
      return nullptr;
    }
    return std::make_shared<const sdk::APIGateway>(std::move(*reopened.value));
  };
  gw_ = std::make_unique<RestRelease<const sdk::APIGateway>>(std::shared_ptr<const sdk::APIGateway>(std::move(gw)),
                                                             std::move(reopen), deadlines_.gateway_rest);
}

KwoApiManager::~KwoApiManager() {
  // Before the gateway connection goes: the process may exit right after.
  sdk::HoldGrpcRuntime();
}

bool KwoApiManager::GatewayHeld() const { return gw_->Held(); }
size_t KwoApiManager::GatewayReopened() const { return gw_->Made(); }

util::StatusOr<std::unique_ptr<KwoApiManager>> KwoApiManager::NewKwoApi(const sdk::GatewayConfig& config,
                                                                        Deadlines deadlines,
                                                                        std::stop_token stop) {
  sdk::DialContext ctx;
  ctx.stop = std::move(stop);
  auto gw = sdk::NewAPIGateway(ctx, config);
  if (gw.err) return ToStatus(gw.err);
  return std::make_unique<KwoApiManager>(std::make_unique<sdk::APIGateway>(std::move(*gw.value)), deadlines, config);
}

util::StatusOr<EndDevice> KwoApiManager::GetDeviceInfo(const std::string& device_id,
                                                       const std::string& user_id) const {
  const auto gw = gw_->Acquire();
  if (!gw) return NoGateway();
  auto reply = ListEndDevicesCall(*gw, calls_, user_id, deadlines_);
  if (reply.err) return GatewayFailure(gw, reply.err);
  for (const auto& d : reply->devices()) {
    if (d.unique_deivce_id() == device_id) return ToEndDevice(d);
  }
  return util::Status::NotFound("device info not found");
}

util::StatusOr<Device> KwoApiManager::DialDevice(const std::string& device_id, const std::string& user_id) const {
  const auto gw = gw_->Acquire();
  if (!gw) return NoGateway();
  auto reply = ListEndDevicesCall(*gw, calls_, user_id, deadlines_);
  if (reply.err) return GatewayFailure(gw, reply.err);
  SPDLOG_DEBUG("device id is {}", device_id);
  std::string address;
  for (const auto& d : reply->devices()) {
    if (d.unique_deivce_id() == device_id) address = d.device_api_url();
  }
  if (address.empty()) {
    SPDLOG_DEBUG("device not found");
    return util::Status::NotFound("device not found");
  }
  auto proxy = gw->NewDeviceProxy(address, deadlines_.token_request);
  if (proxy.err) {
    SPDLOG_ERROR("fail to get device info {}", proxy.err.text());
    return Failure(proxy.err);
  }
  return Device(std::make_unique<sdk::DeviceProxy>(std::move(*proxy.value)));
}

void KwoApiManager::CancelCalls() const {
  sdk::HoldGrpcRuntime();
  calls_.CancelAll();
}

util::Status KwoApiManager::NoGateway() const {
  if (calls_.Cancelled()) return util::Status::Unavailable("the service is stopping");
  return util::Status::Unavailable("sdk: cannot create channel");
}

util::Status KwoApiManager::GatewayFailure(const GatewayLease& gw, const Error& err) const {
  // The connection may have drifted gRPC's timers while it failed: it goes at
  // rest, and a healthy one is made by the next call.
  gw.Wear();
  return Failure(err);
}

util::Status KwoApiManager::Failure(const Error& err) const {
  // After a stop every call fails, whatever the runtime says of it.
  if (calls_.Cancelled()) return util::Status::Unavailable("the service is stopping");
  return ToStatus(err);
}

util::StatusOr<Contacts> KwoApiManager::GetContacts(Device& device) const {
  auto contacts = getContactsV2(device.proxy(), calls_, deadlines_.stream_idle);
  if (contacts.ok()) {
    SPDLOG_INFO("当前获取通讯录方法: ListContactsStream");
    return std::move(*contacts.value);
  }
  if (calls_.Cancelled()) return Failure(contacts.err);
  if (isUnsupportedMethodError(contacts.err)) {
    SPDLOG_INFO("当前获取通讯录方法: ListContacts");
    auto v1 = getContactsV1(device.proxy(), calls_, deadlines_.contacts_call);
    if (v1.err) return Failure(v1.err);
    return std::move(*v1.value);
  }
  return ToStatus(Error::Wrap("获取联系人失败", contacts.err));
}

util::StatusOr<std::vector<std::string>> KwoApiManager::ListUIDs() const {
  const auto gw = gw_->Acquire();
  if (!gw) return NoGateway();
  CallContext call(calls_, StartGatewayCall(*gw, calls_, deadlines_));
  auto reply = sdk::rpc::Call(*gw->Users, &sdk::common::UserManagerClient::ListUIDs, call.ctx,
                              common::ListUIDsRequest());
  if (reply.err) return GatewayFailure(gw, reply.err);
  return std::vector<std::string>(reply->uids().begin(), reply->uids().end());
}

util::StatusOr<std::vector<EndDevice>> KwoApiManager::ListEndDevices(const std::string& user_id) const {
  const auto gw = gw_->Acquire();
  if (!gw) return NoGateway();
  auto reply = ListEndDevicesCall(*gw, calls_, user_id, deadlines_);
  if (reply.err) return GatewayFailure(gw, reply.err);
  std::vector<EndDevice> devices;
  devices.reserve(reply->devices_size());
  for (const auto& d : reply->devices()) devices.push_back(ToEndDevice(d));
  return devices;
}

util::Status KwoApiManager::FillUserDevices(const std::vector<models::UserDevice*>& records) const {
  if (records.empty()) return util::Status::OK();
  const auto gw = gw_->Acquire();
  if (!gw) return NoGateway();
  auto reply = ListEndDevicesCall(*gw, calls_, records.front()->UserId, deadlines_);
  if (reply.err) return GatewayFailure(gw, reply.err);
  for (models::UserDevice* r : records) {
    for (const auto& d : reply->devices()) {
      if (d.unique_deivce_id() == r->DeviceId) r->Fill(d.name().empty() ? d.model() : d.name());
    }
  }
  return util::Status::OK();
}

}  // namespace kwoapi
