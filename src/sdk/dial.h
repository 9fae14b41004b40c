#ifndef ADDRIX_SDK_DIAL_H_
#define ADDRIX_SDK_DIAL_H_

#include <grpcpp/channel.h>
#include <grpcpp/security/credentials.h>

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "sdk/paths.h"
#include "sdk/rpc/error.h"

namespace sdk {

// What bounds a blocking dial: a deadline (none by default) and a stop token
// whose stop request cancels the dial.
struct DialContext {
  std::chrono::system_clock::time_point deadline = std::chrono::system_clock::time_point::max();
  std::stop_token stop;

  static DialContext WithTimeout(std::chrono::milliseconds timeout) {
    DialContext ctx;
    ctx.deadline = std::chrono::system_clock::now() + timeout;
    return ctx;
  }
};

struct ConnResult {
  std::shared_ptr<grpc::Channel> conn;  // null when err is set
  rpc::Error err;
};

// Dials the platform's gateway and returns once the connection is ready.
// KWOAPP_API_GATEWAY_ADDRESS set and not empty: its value, unchanged, in
// plaintext (a warning names it). Otherwise `socket_target` (the platform's
// unix socket) with the TLS option `cred`. A failed connection is tried
// again after 1 s, then after pauses growing to 3 s, meanwhile and whenever
// a connection fails later, so the gateway is found within a few seconds of
// its return whatever the outage's length, even without calls (a connection
// lost while nobody called is idle, and the next call connects it at once;
// a call can try a failed one at once through ChannelKeeper::Reconnect).
// Only the context ends the wait: "context deadline exceeded" or "context
// canceled"; gRPC's runtime is then held for the life of the process (see
// HoldGrpcRuntime), as a caller that gives up on the gateway is one that
// stops.
ConnResult dialConn(const DialContext& ctx, const std::shared_ptr<grpc::ChannelCredentials>& cred,
                    const std::string& socket_target = kGatewayTarget);

// The gateway connection as dialConn makes it (KWOAPP_API_GATEWAY_ADDRESS or
// `socket_target` with `cred`; null without TLS credentials for the socket),
// without waiting: the first call connects it, and a call made while the
// gateway is down fails at once. `target` gets what it dials.
std::shared_ptr<grpc::Channel> OpenGatewayChannel(const std::shared_ptr<grpc::ChannelCredentials>& cred,
                                                  const std::string& socket_target, std::string* target);

// Waits until `channel` is ready or the context ends. A wait of more than a
// few seconds is logged, and again now and then, with `target` and the
// connection's last error, so that a service that waits says for what.
rpc::Error WaitForReady(const std::shared_ptr<grpc::Channel>& channel, const DialContext& ctx,
                        std::string_view target);

}  // namespace sdk

#endif  // ADDRIX_SDK_DIAL_H_
