#include "sdk/gateway.h"

#include "sdk/cred.h"

namespace sdk {

rpc::Result<DeviceProxy> APIGateway::NewDeviceProxy(std::string_view url) const {
  return sdk::NewDeviceProxy(url, cred, certFiles);
}

rpc::Result<APIGateway> NewAPIGateway(const DialContext& ctx, const GatewayConfig& config) {
  CredOption cred = BuildClientCredOption(config.files.ca, config.files.key, config.files.cert);
  if (cred.err) return cred.err;
  ConnResult conn = dialConn(ctx, cred.creds, config.socket_target);
  if (conn.err) return conn.err;

  auto gw = std::make_unique<APIGateway>();
  gw->conn = conn.conn;
  gw->cred = cred.creds;
  gw->Users = common::NewUserManagerClient(conn.conn);
  gw->Devices = common::NewEndDeviceServiceClient(conn.conn);
  gw->Permisions = common::NewPermissionManagerClient(conn.conn);
  gw->certFiles = config.files;
  return gw;
}

}  // namespace sdk
