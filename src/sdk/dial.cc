#include "sdk/dial.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "common/users.grpc.pb.h"
#include "sdk/grpc_runtime.h"

namespace sdk {

namespace {

// How often a waiting dial looks at its stop token.
constexpr auto kStopPollInterval = std::chrono::milliseconds(100);
// A dial that waits says so after this long, and again every kWaitNoticeEvery.
constexpr auto kFirstWaitNotice = std::chrono::seconds(3);
constexpr auto kWaitNoticeEvery = std::chrono::seconds(30);
// How long the call that asks why a connection fails may take.
constexpr auto kProbeTimeout = std::chrono::seconds(1);

// gRPC's own backoff grows towards two minutes: a gateway back after a long
// outage would wait that long for the runtime's next try. Each try of a
// local socket is quick but wakes the runtime's threads many times, so tries
// pause from 1 s growing to 3 s (×1.6, ±20 %): a gateway that is down costs
// little, and one that returns is found within a few seconds even when
// nobody calls (a call tries at once, see ChannelKeeper::Reconnect).
grpc::ChannelArguments GatewayChannelArgs() {
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 1000);
  args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 3000);
  return args;
}

// Why `channel` does not connect, in the runtime's words: a call that does
// not wait for the connection fails with the last connection error.
std::string LastConnectError(const std::shared_ptr<grpc::Channel>& channel) {
  auto stub = corvane::apis::common::UserManager::NewStub(channel);
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + kProbeTimeout);
  corvane::apis::common::ListUIDsReply reply;
  const grpc::Status status = stub->ListUIDs(&ctx, corvane::apis::common::ListUIDsRequest(), &reply);
  if (status.ok()) return "none (it answers now)";
  std::string error = status.error_message();
  if (error.empty()) return "status code " + std::to_string(status.error_code());
  // The runtime's own words around the error say nothing here.
  constexpr std::string_view kAround = "failed to connect to all addresses; last error: ";
  if (std::string_view(error).starts_with(kAround)) error.erase(0, kAround.size());
  return error;
}

}  // namespace

rpc::Error WaitForReady(const std::shared_ptr<grpc::Channel>& channel, const DialContext& ctx,
                        std::string_view target) {
  const auto start = std::chrono::steady_clock::now();
  auto next_notice = start + kFirstWaitNotice;
  grpc_connectivity_state state = channel->GetState(/*try_to_connect=*/true);
  while (state != GRPC_CHANNEL_READY) {
    if (ctx.stop.stop_requested()) return rpc::Error::New("context canceled");
    const auto now = std::chrono::system_clock::now();
    if (now >= ctx.deadline) return rpc::Error::New("context deadline exceeded");
    if (std::chrono::steady_clock::now() >= next_notice) {
      const auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
      SPDLOG_WARN("waiting for the API gateway at {} for {} s; last error: {}", target, waited.count(),
                  LastConnectError(channel));
      next_notice = std::chrono::steady_clock::now() + kWaitNoticeEvery;
    }
    const auto slice = std::min(ctx.deadline, now + kStopPollInterval);
    channel->WaitForStateChange(state, slice);
    state = channel->GetState(/*try_to_connect=*/true);
  }
  return rpc::Error();
}

std::shared_ptr<grpc::Channel> OpenGatewayChannel(const std::shared_ptr<grpc::ChannelCredentials>& cred,
                                                  const std::string& socket_target, std::string* target) {
  const char* env = std::getenv(kGatewayAddressEnv);
  grpc::ChannelArguments args = GatewayChannelArgs();
  if (env != nullptr && *env != '\0') {
    *target = env;
    return grpc::CreateCustomChannel(*target, grpc::InsecureChannelCredentials(), args);
  }
  if (!cred) return nullptr;
  // A unix socket has no host name; its certificate is checked as "localhost".
  if (socket_target.rfind("unix:", 0) == 0) args.SetSslTargetNameOverride("localhost");
  *target = socket_target;
  return grpc::CreateCustomChannel(*target, cred, args);
}

ConnResult dialConn(const DialContext& ctx, const std::shared_ptr<grpc::ChannelCredentials>& cred,
                    const std::string& socket_target) {
  const char* env = std::getenv(kGatewayAddressEnv);
  const bool plaintext = env != nullptr && *env != '\0';
  if (plaintext) {
    SPDLOG_WARN("dialing the API gateway at {} without TLS ({} is set)", env, kGatewayAddressEnv);
  } else if (!cred) {
    return ConnResult{nullptr, rpc::Error::New("sdk: no TLS credentials to dial the gateway")};
  }
  std::string target;
  std::shared_ptr<grpc::Channel> channel = OpenGatewayChannel(cred, socket_target, &target);
  if (!channel) return ConnResult{nullptr, rpc::Error::New("sdk: cannot create channel")};
  if (rpc::Error err = WaitForReady(channel, ctx, target)) {
    // Before the channel goes: the process may exit right after.
    HoldGrpcRuntime();
    return ConnResult{nullptr, err};
  }
  return ConnResult{std::move(channel), rpc::Error()};
}

}  // namespace sdk
