#include "sdk/metadata_credentials.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/support/channel_arguments.h>

#include <utility>

#include "sdk/grpc_runtime.h"

namespace sdk {

namespace {

// Keepalive: one ping after 5 minutes without traffic, answered within 20
// seconds. Five minutes is the least interval that gRPC servers accept by
// default; pinging more often makes them close the connection.
constexpr int kKeepaliveTimeMs = 5 * 60 * 1000;
constexpr int kKeepaliveTimeoutMs = 20 * 1000;

// Hands the runtime an owner of the shared credentials.
class SharedPlugin : public grpc::MetadataCredentialsPlugin {
 public:
  explicit SharedPlugin(std::shared_ptr<metadataCredentials> creds) : creds_(std::move(creds)) {}
  bool IsBlocking() const override { return true; }  // token requests block
  const char* GetType() const override { return creds_->GetType(); }
  grpc::Status GetMetadata(grpc::string_ref service_url, grpc::string_ref method_name,
                           const grpc::AuthContext& channel_auth_context,
                           std::multimap<grpc::string, grpc::string>* metadata) override {
    return creds_->GetMetadata(service_url, method_name, channel_auth_context, metadata);
  }
  grpc::string DebugString() override { return creds_->DebugString(); }

 private:
  std::shared_ptr<metadataCredentials> creds_;
};

}  // namespace

grpc::ChannelArguments DeviceChannelArguments() {
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, kKeepaliveTimeMs);
  args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, kKeepaliveTimeoutMs);
  return args;
}

metadataCredentials::metadataCredentials(std::string clienthost,
                                         std::shared_ptr<grpc::ChannelCredentials> dialOpts,
                                         CertFiles files, std::chrono::milliseconds token_timeout)
    : clienthost(std::move(clienthost)),
      dialOpts(std::move(dialOpts)),
      files_(std::move(files)),
      token_timeout_(token_timeout) {}

std::shared_ptr<grpc::CallCredentials> metadataCredentials::AsCallCredentials(
    const std::shared_ptr<metadataCredentials>& creds) {
  HoldGrpcLibrary();
  return grpc::experimental::MetadataCredentialsFromPlugin(std::make_unique<SharedPlugin>(creds),
                                                           GRPC_PRIVACY_AND_INTEGRITY);
}

rpc::Result<AuthToken> metadataCredentials::getAuthToken() {
  // The runtime does not hand the waiting call's context to the plugin, so
  // the request has a bound of its own; a device that accepts and never
  // answers would otherwise hold the call for ever.
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + token_timeout_);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return rpc::Error::New("sdk: device proxy closed");
    if (authToken && std::chrono::system_clock::now() < authToken->Deadline) {
      return *authToken;
    }
    inflight_.insert(&ctx);
  }

  // A connection of its own, without these credentials, so the token
  // request carries no token. It is released when this scope ends.
  rpc::Result<AuthToken> granted = rpc::Error::New("sdk: no TLS credentials for the device");
  if (dialOpts) {
    std::shared_ptr<grpc::Channel> conn =
        grpc::CreateCustomChannel(clienthost, dialOpts, DeviceChannelArguments());
    granted = RequestAuthToken(ctx, conn, files_);
  }

  std::lock_guard<std::mutex> lock(mu_);
  inflight_.erase(&ctx);
  if (granted.err) return granted;
  authToken = *granted;
  return granted;
}

rpc::Result<std::map<std::string, std::string>> metadataCredentials::GetRequestMetadata() {
  auto token = getAuthToken();
  if (token.err) return token.err;
  return std::map<std::string, std::string>{{kAuthTokenMetadataKey, token->Token}};
}

void metadataCredentials::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
  for (grpc::ClientContext* ctx : inflight_) ctx->TryCancel();
}

grpc::Status metadataCredentials::GetMetadata(grpc::string_ref, grpc::string_ref,
                                              const grpc::AuthContext&,
                                              std::multimap<grpc::string, grpc::string>* metadata) {
  auto md = GetRequestMetadata();
  // The runtime fails the call with this status (as UNAVAILABLE, its text
  // after "Getting metadata from plugin failed with error: ").
  if (md.err) return grpc::Status(grpc::StatusCode::UNAVAILABLE, md.err.text());
  for (const auto& [k, v] : *md) metadata->emplace(k, v);
  return grpc::Status::OK;
}

}  // namespace sdk
