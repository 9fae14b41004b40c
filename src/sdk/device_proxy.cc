/*
 * Dials an end device and bundles the channel, its token credentials and the typed clients into
 * one DeviceProxy. The channel and the token credentials share one target host and one TLS option.
 * Each failure returns before a proxy exists, so a caller gets a complete proxy or an error.
 */
#include "sdk/device_proxy.h"

#include <grpcpp/create_channel.h>

#include "sdk/url.h"

namespace sdk {

// gRPC can still hold the shared token credentials after the proxy is gone, so dropping this
// reference would not be enough to stop them.
DeviceProxy::~DeviceProxy() {
  if (metaCred) metaCred->Close();
}

void MakeClients(DeviceProxy& proxy) {
  const std::shared_ptr<grpc::Channel>& cc = proxy.conn;
  proxy.Config = localdevice::NewUserConfigClient(cc);
  proxy.Device = localdevice::NewDeviceServiceClient(cc);
  proxy.Dialog = localdevice::NewDialogManagerClient(cc);
  proxy.PhotoLibrary = localdevice::NewPhotoLibraryClient(cc);
  proxy.Network = localdevice::NewNetworkManagerClient(cc);
  proxy.Permission = localdevice::NewPermissionManagerClient(cc);
  proxy.FileHandler = common::NewFileHandlerClient(cc);
  proxy.Rim = localdevice::NewRimClient(cc);
  proxy.RemoteControl = localdevice::NewRemoteControlClient(cc);
  proxy.Contact = localdevice::NewContactsManagerClient(cc);
}

rpc::Result<DeviceProxy> NewDeviceProxy(std::string_view url,
                                        std::shared_ptr<grpc::ChannelCredentials> tls,
                                        const CertFiles& files, std::chrono::milliseconds token_timeout) {
  HostResult target = URLHost(url);
  if (target.err) return target.err;
  if (!tls) return rpc::Error::New("sdk: no TLS credentials to dial the device");

  auto creds = std::make_shared<metadataCredentials>(target.host, tls, files, token_timeout);
  // Binds the token to the channel itself, so the clients need not add it call by call.
  std::shared_ptr<grpc::ChannelCredentials> channel_creds =
      grpc::CompositeChannelCredentials(tls, metadataCredentials::AsCallCredentials(creds));
  if (!channel_creds) return rpc::Error::New("sdk: cannot combine device credentials");
  std::shared_ptr<grpc::Channel> conn =
      grpc::CreateCustomChannel(target.host, channel_creds, DeviceChannelArguments());
  if (!conn) return rpc::Error::New("sdk: cannot create device channel");

  DeviceProxy proxy;
  proxy.conn = conn;
  proxy.metaCred = std::move(creds);
  // The clients are built from proxy.conn, so it must be set first.
  MakeClients(proxy);
  return proxy;
}

}  // namespace sdk
