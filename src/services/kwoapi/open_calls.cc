#include "services/kwoapi/open_calls.h"

#include <grpcpp/client_context.h>

namespace kwoapi {

// TryCancel is called with mu_ held: a context stays alive while held, and
// the runtime's cancel only marks the call, without waiting for it.
OpenCalls::Hold::Hold(OpenCalls& calls, grpc::ClientContext& ctx) : calls_(calls), ctx_(ctx) {
  std::lock_guard<std::mutex> lock(calls_.mu_);
  calls_.held_.insert(&ctx_);
  // A context cancelled before its call starts cancels the call as it starts.
  if (calls_.cancelled_) ctx_.TryCancel();
}

OpenCalls::Hold::~Hold() {
  std::lock_guard<std::mutex> lock(calls_.mu_);
  calls_.held_.erase(&ctx_);
}

void OpenCalls::CancelAll() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    cancelled_ = true;
    for (grpc::ClientContext* ctx : held_) ctx->TryCancel();
  }
  stop_.request_stop();
}

bool OpenCalls::Cancelled() const {
  std::lock_guard<std::mutex> lock(mu_);
  return cancelled_;
}

size_t OpenCalls::Count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return held_.size();
}

}  // namespace kwoapi
