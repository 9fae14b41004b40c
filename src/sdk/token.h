#ifndef ADDRIX_SDK_TOKEN_H_
#define ADDRIX_SDK_TOKEN_H_

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>

#include <chrono>
#include <memory>
#include <string>

#include "localdevice/permission.pb.h"
#include "sdk/paths.h"
#include "sdk/rpc/result.h"

namespace sdk {

// A device token and the end of its validity: usable while the current time
// is strictly before Deadline.
struct AuthToken {
  std::string Token;
  std::chrono::system_clock::time_point Deadline;
};

// The signed token request: box_cert and app_cert are the CA and certificate
// files' bytes exactly as read; signature is the key's signature (see
// SignMessage) over the certificate subject's serialNumber. Reads the CA,
// certificate and key files in that order; the first failure is returned.
rpc::Result<corvane::apis::localdevice::RequestAuthTokenRequest> genRequestAuthTokenRequest(
    const CertFiles& files = CertFiles());

// Asks the device behind `conn` for a token with the local-device
// PermissionManager's RequestAuthToken, bounded by `ctx`. The reply's
// deadline becomes Deadline; an absent one reads as the Unix epoch, so the
// token counts as expired at once. Errors are passed up unchanged.
rpc::Result<AuthToken> RequestAuthToken(grpc::ClientContext& ctx,
                                        const std::shared_ptr<grpc::ChannelInterface>& conn,
                                        const CertFiles& files = CertFiles());

}  // namespace sdk

#endif  // ADDRIX_SDK_TOKEN_H_
