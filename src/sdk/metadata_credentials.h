#ifndef ADDRIX_SDK_METADATA_CREDENTIALS_H_
#define ADDRIX_SDK_METADATA_CREDENTIALS_H_

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/security/credentials.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "sdk/paths.h"
#include "sdk/rpc/result.h"
#include "sdk/token.h"

namespace sdk {

// The default bound of one device token request, as long as a dial may take.
inline constexpr std::chrono::milliseconds kTokenRequestTimeout = std::chrono::seconds(10);

// The per-call credentials of one device connection: they keep the device
// token and add it, under "kwo_dapi_auth_token", to every call on the
// connection.
//
// Token states: none (until the first grant), valid (now < Deadline, kept
// and reused), expired (Deadline reached). A call without a valid token first
// requests a new one over a separate, short-lived connection to the same
// host that carries no token and is released right after the request. A
// failed request fails the call, which is then never sent; the next call
// tries again.
//
// Thread safety: the runtime asks for metadata from several tasks at once.
// The guard protects the kept token and is never held while a token is
// requested, so concurrent calls without a valid token may each request one;
// the last grant is kept.
class metadataCredentials : public grpc::MetadataCredentialsPlugin {
 public:
  // `clienthost` is the dial target of the device ("host:port"); `dialOpts`
  // the gateway's TLS option; `files` the credential files the token request
  // reads; `token_timeout` bounds each token request.
  metadataCredentials(std::string clienthost, std::shared_ptr<grpc::ChannelCredentials> dialOpts,
                      CertFiles files, std::chrono::milliseconds token_timeout = kTokenRequestTimeout);

  // The metadata for one call: the one entry "kwo_dapi_auth_token" -> Token.
  rpc::Result<std::map<std::string, std::string>> GetRequestMetadata();
  // The token only travels over a connection with transport security; the
  // runtime enforces it (the credentials are registered with the
  // privacy-and-integrity security level).
  bool RequireTransportSecurity() const { return true; }
  // The kept token while it is valid, else a newly granted one.
  rpc::Result<AuthToken> getAuthToken();
  // Cancels token requests in flight; later requests fail. Called when the
  // device proxy goes away, so no runtime thread keeps waiting for a device
  // nobody needs any more.
  void Close();

  // grpc::MetadataCredentialsPlugin
  grpc::Status GetMetadata(grpc::string_ref service_url, grpc::string_ref method_name,
                           const grpc::AuthContext& channel_auth_context,
                           std::multimap<grpc::string, grpc::string>* metadata) override;
  const char* GetType() const override { return "kwo_dapi_auth_token"; }
  grpc::string DebugString() override { return "device token credentials for " + clienthost; }

  // As call credentials for a channel. They share this object, so the owner
  // can still reach it (to Close it) while the channel lives. gRPC deletes
  // them on its own thread some time after the channel is gone; so that this
  // never stops gRPC's library, the first call holds the library for the
  // life of the process (see HoldGrpcLibrary).
  static std::shared_ptr<grpc::CallCredentials> AsCallCredentials(
      const std::shared_ptr<metadataCredentials>& creds);

 private:
  std::mutex mu_;
  std::optional<AuthToken> authToken;       // guarded by mu_
  std::set<grpc::ClientContext*> inflight_;  // token requests under way; guarded by mu_
  bool closed_ = false;                      // guarded by mu_
  const std::string clienthost;
  const std::shared_ptr<grpc::ChannelCredentials> dialOpts;
  const CertFiles files_;
  const std::chrono::milliseconds token_timeout_;
};

// Channel arguments of every connection to a device: its own connection (not
// shared with other channels to the same host, so releasing the channel
// closes it) and HTTP/2 keepalive pings, so a device that vanished is
// noticed while a call waits on it.
grpc::ChannelArguments DeviceChannelArguments();

}  // namespace sdk

#endif  // ADDRIX_SDK_METADATA_CREDENTIALS_H_
