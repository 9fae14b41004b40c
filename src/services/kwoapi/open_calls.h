#ifndef ADDRIX_SERVICES_KWOAPI_OPEN_CALLS_H_
#define ADDRIX_SERVICES_KWOAPI_OPEN_CALLS_H_

#include <cstddef>
#include <mutex>
#include <set>
#include <stop_token>

namespace grpc {
class ClientContext;
}  // namespace grpc

namespace kwoapi {

// The remote calls under way, so that a stop can end them all at once
// instead of waiting out their deadlines (a silent phone holds a contacts
// stream for a minute). Every call is held here from before it starts until
// it has ended. Once CancelAll has run, every call held, and every one held
// later, is cancelled at once: the stop is for good.
class OpenCalls {
 public:
  // Keeps `ctx` among the calls under way for its life. It must be made
  // before the call starts and destroyed before `ctx` is.
  class Hold {
   public:
    Hold(OpenCalls& calls, grpc::ClientContext& ctx);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    OpenCalls& calls_;
    grpc::ClientContext& ctx_;
  };

  void CancelAll();
  bool Cancelled() const;
  // The calls under way now.
  size_t Count() const;
  // Requested by CancelAll, once Cancelled() is true: for what a call waits
  // on before it starts (see sdk::ChannelKeeper::Reconnect).
  std::stop_token StopToken() const { return stop_.get_token(); }

 private:
  mutable std::mutex mu_;
  std::set<grpc::ClientContext*> held_;  // guarded by mu_
  bool cancelled_ = false;               // guarded by mu_
  std::stop_source stop_;
};

}  // namespace kwoapi

#endif  // ADDRIX_SERVICES_KWOAPI_OPEN_CALLS_H_
