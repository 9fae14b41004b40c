#ifndef ADDRIX_SDK_PATHS_H_
#define ADDRIX_SDK_PATHS_H_

#include <string>

namespace sdk {

// Where the platform puts the application's credentials and its gateway.
inline constexpr char kBoxCertFile[] = "/kwoapp/run/certs/box.crt";  // the platform's CA (PEM)
inline constexpr char kAppCertFile[] = "/kwoapp/run/certs/app.crt";  // the application's certificate (PEM)
inline constexpr char kAppKeyFile[] = "/kwoapp/run/certs/app.key";   // the application's private key (PEM)
inline constexpr char kGatewayTarget[] = "unix:///kwoapp/run/sys/kwo-apis.socket";
// When set and not empty, the gateway is dialled at this address without TLS.
inline constexpr char kGatewayAddressEnv[] = "KWOAPP_API_GATEWAY_ADDRESS";
// Metadata key of the device token on every call to a device.
inline constexpr char kAuthTokenMetadataKey[] = "kwo_dapi_auth_token";

// The three credential files. The defaults are the platform's; tests point
// them at their own.
struct CertFiles {
  std::string ca = kBoxCertFile;
  std::string cert = kAppCertFile;
  std::string key = kAppKeyFile;
};

// Where NewAPIGateway finds its credentials and the gateway; the defaults
// are the platform's fixed locations.
struct GatewayConfig {
  CertFiles files;
  std::string socket_target = kGatewayTarget;
};

}  // namespace sdk

#endif  // ADDRIX_SDK_PATHS_H_
