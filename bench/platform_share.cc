/*
 * Times one sync's calls to the platform: SyncOnce looks up the user's devices, dials the wanted
 * one, drains its contacts stream and counts what arrives. Dial sets up the gateway connection
 * once, and each SyncOnce reuses it while making its own device proxy. A failed step returns at
 * once with an error that names it, and seconds stays 0.
 */
#include "bench/platform_share.h"

#include <grpcpp/client_context.h>

#include "bench/timing.h"
#include "sdk/gateway.h"
#include "sdk/rpc/call.h"
#include "sdk/rpc/streams.h"

namespace bench {

namespace common = corvane::apis::common;
namespace localdevice = corvane::apis::localdevice;

PlatformShare::PlatformShare(std::unique_ptr<sdk::APIGateway> gw) : gw_(std::move(gw)) {}
// Defined here, where APIGateway is complete: the header only forward-declares it, and unique_ptr
// needs the full type to delete it.
PlatformShare::~PlatformShare() = default;

std::unique_ptr<PlatformShare> PlatformShare::Dial(platform_sim::TestEnv& platform, std::string* error) {
  sdk::GatewayConfig config;
  config.files = sdk::CertFiles{platform.CaFile(), platform.CertFile(), platform.KeyFile()};
  config.socket_target = platform.GatewayUnixTarget();
  auto gw = sdk::NewAPIGateway(sdk::DialContext(), config);
  if (gw.err) {
    *error = gw.err.text();
    return nullptr;
  }
  // The constructor is private, so make_unique could not call it.
  return std::unique_ptr<PlatformShare>(new PlatformShare(std::make_unique<sdk::APIGateway>(std::move(*gw.value))));
}

PlatformShare::Result PlatformShare::SyncOnce(const std::string& user_id, const std::string& device_id) const {
  Result r;
  Stopwatch watch;
  {
    grpc::ClientContext ctx;
    common::ListEndDeviceRequest req;
    req.set_uid(user_id);
    auto devices = sdk::rpc::Call(*gw_->Devices, &sdk::common::EndDeviceServiceClient::ListEndDevices, ctx, req);
    if (devices.err) {
      r.error = "device look-up: " + devices.err.text();
      return r;
    }
    std::string address;
    for (const auto& d : devices->devices()) {
      if (d.unique_deivce_id() == device_id) address = d.device_api_url();
    }
    auto proxy = gw_->NewDeviceProxy(address);
    if (proxy.err) {
      r.error = "dial: " + proxy.err.text();
      return r;
    }
    auto stream = sdk::rpc::OpenServerStream(*proxy->Contact,
                                             &sdk::localdevice::ContactsManagerClient::ListContactsStream,
                                             std::make_unique<grpc::ClientContext>(),
                                             localdevice::ListContactsStreamRequest());
    if (stream.err) {
      r.error = "stream: " + stream.err.text();
      return r;
    }
    while (true) {
      auto reply = stream->Recv();
      // The end of the stream arrives in err as well, so it has to be told apart before the
      // failure test.
      if (reply.err.IsEof()) break;
      if (reply.err) {
        r.error = "stream: " + reply.err.text();
        return r;
      }
      r.contacts += reply->contacts_size();
    }
  }  // the stream, then the proxy and its connections, are released here
  // Read after the block closes, so that the release counts as part of the sync.
  r.seconds = watch.Seconds();
  return r;
}

}  // namespace bench
