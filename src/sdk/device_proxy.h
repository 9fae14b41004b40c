#ifndef ADDRIX_SDK_DEVICE_PROXY_H_
#define ADDRIX_SDK_DEVICE_PROXY_H_

#include <grpcpp/channel.h>
#include <grpcpp/security/credentials.h>

#include <memory>
#include <string_view>

#include "sdk/common/clients.h"
#include "sdk/localdevice/clients.h"
#include "sdk/metadata_credentials.h"
#include "sdk/paths.h"
#include "sdk/rpc/result.h"

namespace sdk {

// One connection to one end device's API, with the typed clients of the
// device's services. Every call through these clients carries the device
// token (see metadataCredentials). Made by APIGateway::NewDeviceProxy for one
// sync and used by it alone; destroying the proxy cancels token requests in
// flight and releases the connection.
struct DeviceProxy {
  DeviceProxy() = default;
  DeviceProxy(const DeviceProxy&) = delete;
  DeviceProxy& operator=(const DeviceProxy&) = delete;
  // Moves leave an empty proxy behind, whose destruction closes nothing.
  DeviceProxy(DeviceProxy&&) = default;
  ~DeviceProxy();

  std::shared_ptr<grpc::Channel> conn;             // the device connection
  std::shared_ptr<metadataCredentials> metaCred;   // shared with conn's call credentials
  // The typed clients, all on `conn` (see MakeClients), so every call
  // carries the device token.
  std::unique_ptr<localdevice::UserConfigClient> Config;
  std::unique_ptr<localdevice::DeviceServiceClient> Device;
  std::unique_ptr<localdevice::DialogManagerClient> Dialog;
  std::unique_ptr<localdevice::PhotoLibraryClient> PhotoLibrary;
  std::unique_ptr<localdevice::NetworkManagerClient> Network;
  std::unique_ptr<localdevice::PermissionManagerClient> Permission;
  std::unique_ptr<common::FileHandlerClient> FileHandler;
  std::unique_ptr<localdevice::RimClient> Rim;
  std::unique_ptr<localdevice::RemoteControlClient> RemoteControl;
  std::unique_ptr<localdevice::ContactsManagerClient> Contact;
};

// Makes the ten typed clients of `proxy` on its connection `conn`, in the
// record's field order. No I/O, cannot fail; NewDeviceProxy calls it after
// the dial.
void MakeClients(DeviceProxy& proxy);

// Opens a DeviceProxy to the device API at `url`: dials the URL's host (and
// port; scheme, path and query play no part) without waiting for the
// connection, with the TLS option `tls` and the token credentials, which
// read `files` for each token request. A URL that does not parse is
// returned as its error and nothing is dialled; an unreachable device shows
// only as the failure of the first call. Each token request is bounded by
// `token_timeout`.
rpc::Result<DeviceProxy> NewDeviceProxy(std::string_view url,
                                        std::shared_ptr<grpc::ChannelCredentials> tls,
                                        const CertFiles& files,
                                        std::chrono::milliseconds token_timeout = kTokenRequestTimeout);

}  // namespace sdk

#endif  // ADDRIX_SDK_DEVICE_PROXY_H_
