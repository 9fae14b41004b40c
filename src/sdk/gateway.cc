/*
 * Assembles the gateway record from a connection and a TLS option. One path dials and waits until
 * the connection is ready, the other only opens the channel. Both end in OnConnection, so clients,
 * credential paths and keeper are filled in the same way on either path.
 */
#include "sdk/gateway.h"

#include <utility>

#include "sdk/cred.h"

namespace sdk {

rpc::Result<DeviceProxy> APIGateway::NewDeviceProxy(std::string_view url,
                                                    std::chrono::milliseconds token_timeout) const {
  return sdk::NewDeviceProxy(url, cred, certFiles, token_timeout);
}

void MakeClients(APIGateway& gw) {
  const std::shared_ptr<grpc::Channel>& cc = gw.conn;
  gw.Box = common::NewBoxServiceClient(cc);
  gw.Users = common::NewUserManagerClient(cc);
  gw.Devices = common::NewEndDeviceServiceClient(cc);
  gw.Permisions = common::NewPermissionManagerClient(cc);
  gw.PeripheralDevice = common::NewPeripheralDeviceServiceClient(cc);
  gw.ISCSIService = common::NewISCSIServiceClient(cc);
  gw.FileTransfer = common::NewFileTransferServiceClient(cc);
  gw.PkgManager = sys::NewPackageManagerClient(cc);
  gw.AccessControler = sys::NewAccessControlerServiceClient(cc);
  gw.Btrfs = sys::NewBtrfsUtilClient(cc);
  gw.DirMonitor = sys::NewDirMonitorClient(cc);
  gw.Message = common::NewMessageServiceClient(cc);
  gw.TvOS = sys::NewTvOSClient(cc);
  gw.Version = sys::NewVersionInfoServiceClient(cc);
}

namespace {

APIGateway OnConnection(std::shared_ptr<grpc::Channel> conn, std::shared_ptr<grpc::ChannelCredentials> cred,
                        const GatewayConfig& config) {
  // The channel has to be in the record before MakeClients and the keeper, since both take it from
  // gw.conn; the clients and the keeper thus share one channel.
  APIGateway gw;
  gw.conn = std::move(conn);
  gw.cred = std::move(cred);
  MakeClients(gw);
  gw.certFiles = config.files;
  gw.keeper = std::make_shared<ChannelKeeper>(gw.conn);
  return gw;
}

}  // namespace

rpc::Result<APIGateway> NewAPIGateway(const DialContext& ctx, const GatewayConfig& config) {
  CredOption cred = BuildClientCredOption(config.files.ca, config.files.key, config.files.cert);
  // A bad credential file ends here, also when the address variable selects plaintext. Without
  // this return the dial would start with no usable TLS option for later device connections.
  if (cred.err) return cred.err;
  ConnResult conn = dialConn(ctx, cred.creds, config.socket_target);
  if (conn.err) return conn.err;
  return OnConnection(std::move(conn.conn), std::move(cred.creds), config);
}

rpc::Result<APIGateway> OpenAPIGateway(std::shared_ptr<grpc::ChannelCredentials> cred, const GatewayConfig& config) {
  std::string target;
  std::shared_ptr<grpc::Channel> conn = OpenGatewayChannel(cred, config.socket_target, &target);
  // Null comes back when there is no TLS option and the address variable is unset or empty.
  if (!conn) return rpc::Error::New("sdk: cannot create channel");
  return OnConnection(std::move(conn), std::move(cred), config);
}

}  // namespace sdk
