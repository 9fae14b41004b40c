#ifndef ADDRIX_SDK_GATEWAY_H_
#define ADDRIX_SDK_GATEWAY_H_

#include <grpcpp/channel.h>
#include <grpcpp/security/credentials.h>

#include <memory>
#include <string>
#include <string_view>

#include "sdk/channel_keeper.h"
#include "sdk/common/clients.h"
#include "sdk/device_proxy.h"
#include "sdk/dial.h"
#include "sdk/paths.h"
#include "sdk/rpc/result.h"
#include "sdk/sys/clients.h"

namespace sdk {

// The application's one connection to the platform's API gateway and the
// typed clients of the platform services on it. Made once at start-up and
// then only read; the connection and clients serve any number of tasks.
struct APIGateway {
  std::shared_ptr<grpc::Channel> conn;                // the gateway connection
  std::shared_ptr<grpc::ChannelCredentials> cred;     // TLS option, reused for devices
  // The typed clients, all on `conn` (see MakeClients); none holds a
  // connection of its own.
  std::unique_ptr<common::BoxServiceClient> Box;
  std::unique_ptr<common::UserManagerClient> Users;
  std::unique_ptr<common::EndDeviceServiceClient> Devices;
  std::unique_ptr<common::PermissionManagerClient> Permisions;  // the name is spelt so
  std::unique_ptr<common::PeripheralDeviceServiceClient> PeripheralDevice;
  std::unique_ptr<common::ISCSIServiceClient> ISCSIService;
  std::unique_ptr<common::FileTransferServiceClient> FileTransfer;
  std::unique_ptr<sys::PackageManagerClient> PkgManager;
  std::unique_ptr<sys::AccessControlerServiceClient> AccessControler;  // spelt so
  std::unique_ptr<sys::BtrfsUtilClient> Btrfs;
  std::unique_ptr<sys::DirMonitorClient> DirMonitor;
  std::unique_ptr<common::MessageServiceClient> Message;
  std::unique_ptr<sys::TvOSClient> TvOS;
  std::unique_ptr<sys::VersionInfoServiceClient> Version;

  // Where the credential files were read; device token requests read them
  // again for every grant.
  CertFiles certFiles;

  // Keeps `conn` polled, so that it reconnects promptly after the gateway was
  // down (see ChannelKeeper).
  std::shared_ptr<ChannelKeeper> keeper;

  // Opens a connection to an end device's API (see sdk::NewDeviceProxy).
  rpc::Result<DeviceProxy> NewDeviceProxy(std::string_view url,
                                          std::chrono::milliseconds token_timeout = kTokenRequestTimeout) const;
};

// Makes the fourteen typed clients of `gw` on its connection `conn`, in the
// record's field order. No I/O, cannot fail; NewAPIGateway calls it once the
// connection is up.
void MakeClients(APIGateway& gw);

// Builds the TLS option from the three credential files (required on both
// dial paths; any failure is returned before anything is dialled), dials
// the gateway (see dialConn; blocks until it is ready or `ctx` ends) and
// makes the typed clients on that one connection.
rpc::Result<APIGateway> NewAPIGateway(const DialContext& ctx,
                                      const GatewayConfig& config = GatewayConfig());

// The gateway record on a new connection with the TLS option `cred` (as
// NewAPIGateway made it) and `config`'s paths, without waiting for the
// connection: the first call connects it (see OpenGatewayChannel). For a
// connection made again after the last one was released.
rpc::Result<APIGateway> OpenAPIGateway(std::shared_ptr<grpc::ChannelCredentials> cred,
                                       const GatewayConfig& config = GatewayConfig());

}  // namespace sdk

#endif  // ADDRIX_SDK_GATEWAY_H_
