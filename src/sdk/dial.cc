#include "sdk/dial.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdlib>

namespace sdk {

namespace {

// How often a waiting dial looks at its stop token.
constexpr auto kStopPollInterval = std::chrono::milliseconds(100);

}  // namespace

rpc::Error WaitForReady(grpc::Channel& channel, const DialContext& ctx) {
  grpc_connectivity_state state = channel.GetState(/*try_to_connect=*/true);
  while (state != GRPC_CHANNEL_READY) {
    if (ctx.stop.stop_requested()) return rpc::Error::New("context canceled");
    const auto now = std::chrono::system_clock::now();
    if (now >= ctx.deadline) return rpc::Error::New("context deadline exceeded");
    const auto slice = std::min(ctx.deadline, now + kStopPollInterval);
    channel.WaitForStateChange(state, slice);
    state = channel.GetState(/*try_to_connect=*/true);
  }
  return rpc::Error();
}

ConnResult dialConn(const DialContext& ctx, const std::shared_ptr<grpc::ChannelCredentials>& cred,
                    const std::string& socket_target) {
  const char* env = std::getenv(kGatewayAddressEnv);
  std::shared_ptr<grpc::Channel> channel;
  if (env != nullptr && *env != '\0') {
    SPDLOG_WARN("dialing the API gateway at {} without TLS ({} is set)", env, kGatewayAddressEnv);
    channel = grpc::CreateChannel(env, grpc::InsecureChannelCredentials());
  } else {
    if (!cred) return ConnResult{nullptr, rpc::Error::New("sdk: no TLS credentials to dial the gateway")};
    grpc::ChannelArguments args;
    // A unix socket has no host name; its certificate is checked as "localhost".
    if (socket_target.rfind("unix:", 0) == 0) args.SetSslTargetNameOverride("localhost");
    channel = grpc::CreateCustomChannel(socket_target, cred, args);
  }
  if (!channel) return ConnResult{nullptr, rpc::Error::New("sdk: cannot create channel")};
  if (rpc::Error err = WaitForReady(*channel, ctx)) return ConnResult{nullptr, err};
  return ConnResult{std::move(channel), rpc::Error()};
}

}  // namespace sdk
