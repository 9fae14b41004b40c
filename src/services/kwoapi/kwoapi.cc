#include "services/kwoapi/kwoapi.h"

#include <chrono>

#include <grpcpp/client_context.h>
#include <spdlog/spdlog.h>

#include "google/protobuf/empty.pb.h"
#include "sdk/rpc/call.h"
#include "sdk/rpc/streams.h"

namespace kwoapi {

using sdk::rpc::Error;
using sdk::rpc::Result;
namespace common = corvane::apis::common;
namespace localdevice = corvane::apis::localdevice;

namespace {

Result<common::ListEndDeviceReply> ListEndDevices(const sdk::APIGateway& gw, const std::string& user_id,
                                                  grpc::ClientContext& ctx) {
  common::ListEndDeviceRequest req;
  req.set_uid(user_id);
  return sdk::rpc::Call(*gw.Devices, &sdk::common::EndDeviceServiceClient::ListEndDevices, ctx, req);
}

}  // namespace

Result<KwoApiManager> KwoApiManager::NewKwoApi(const sdk::GatewayConfig& config) {
  auto gw = sdk::NewAPIGateway(sdk::DialContext(), config);
  if (gw.err) return gw.err;
  return std::make_unique<KwoApiManager>(std::move(gw.value));
}

Result<EndDevice> KwoApiManager::GetDeviceInfo(const std::string& device_id, const std::string& user_id) const {
  grpc::ClientContext ctx;
  auto reply = ListEndDevices(*gw_, user_id, ctx);
  if (reply.err) return reply.err;
  for (const auto& d : reply->devices()) {
    if (d.unique_deivce_id() == device_id) return std::make_unique<EndDevice>(d);
  }
  return Error::New("device info not found");
}

Result<sdk::DeviceProxy> KwoApiManager::DialDevice(const std::string& device_id, const std::string& user_id) const {
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  auto reply = ListEndDevices(*gw_, user_id, ctx);
  if (reply.err) return reply.err;
  SPDLOG_DEBUG("device id is {}", device_id);
  std::string address;
  for (const auto& d : reply->devices()) {
    if (d.unique_deivce_id() == device_id) address = d.device_api_url();
  }
  if (address.empty()) {
    SPDLOG_DEBUG("device not found");
    return Error::New("device not found");
  }
  auto proxy = gw_->NewDeviceProxy(address);
  if (proxy.err) SPDLOG_ERROR("fail to get device info {}", proxy.err.text());
  return proxy;
}

Result<Contacts> getContactsV2(sdk::DeviceProxy& proxy) {
  auto stream = sdk::rpc::OpenServerStream(*proxy.Contact,
                                           &sdk::localdevice::ContactsManagerClient::ListContactsStream,
                                           std::make_unique<grpc::ClientContext>(),
                                           localdevice::ListContactsStreamRequest());
  if (stream.err) return stream.err;
  auto contacts = std::make_unique<Contacts>();
  while (true) {
    auto reply = stream->Recv();
    if (reply.err.IsEof()) return contacts;
    if (reply.err) {
      // What arrived before the failure is dropped: a backup is all or nothing.
      // The platform's runtime says "context canceled"; this one says "Cancelled".
      if (reply.err.text().find("rpc error: code = Canceled desc = context canceled") != std::string::npos ||
          reply.err.code() == grpc::StatusCode::CANCELLED) {
        return Error::New("cancel exec!");
      }
      return Error::Wrap("", reply.err);
    }
    for (auto& c : *reply->mutable_contacts()) contacts->push_back(std::move(c));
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

Result<Contacts> getContactsV1(sdk::DeviceProxy& proxy) {
  grpc::ClientContext ctx;
  auto reply = sdk::rpc::Call(*proxy.Contact, &sdk::localdevice::ContactsManagerClient::ListContacts, ctx,
                              google::protobuf::Empty());
  if (reply.err) return reply.err;
  auto contacts = std::make_unique<Contacts>();
  for (auto& c : *reply->mutable_contacts()) contacts->push_back(std::move(c));
  return contacts;
}

Result<Contacts> GetContacts(sdk::DeviceProxy& proxy) {
  auto contacts = getContactsV2(proxy);
  if (contacts.ok()) {
    SPDLOG_INFO("当前获取通讯录方法: ListContactsStream");
    return contacts;
  }
  if (isUnsupportedMethodError(contacts.err)) {
    SPDLOG_INFO("当前获取通讯录方法: ListContacts");
    return getContactsV1(proxy);
  }
  return Error::Wrap("获取联系人失败", contacts.err);
}

}  // namespace kwoapi
