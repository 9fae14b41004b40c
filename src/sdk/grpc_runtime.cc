#include "sdk/grpc_runtime.h"

#include <grpc/grpc.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include <memory>

namespace sdk {

void HoldGrpcLibrary() {
  // One reference, never given back.
  static const bool held = [] {
    grpc_init();
    return true;
  }();
  (void)held;
}

void HoldGrpcRuntime() {
  // Made on first use and never destroyed, not even by the exit handlers: a
  // union does not destroy its member.
  static union Hold {
    Hold() : channel(grpc::CreateChannel("unix:/nonexistent", grpc::InsecureChannelCredentials())) {}
    ~Hold() {}
    std::shared_ptr<grpc::Channel> channel;
  } hold;
}

}  // namespace sdk
