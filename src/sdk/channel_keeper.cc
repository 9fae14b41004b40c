#include "sdk/channel_keeper.h"

#include <grpcpp/completion_queue.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace sdk {

struct ChannelKeeper::Shared {
  std::atomic<bool> stopped{false};
  // Notified, under `mu`, at every change of the channel's state that the
  // watch sees; calls in Reconnect wait on it (and on their stop token).
  std::mutex mu;
  std::condition_variable_any changed;
};

namespace {

// One kept channel's watch, the tag of its pending state notification.
struct Watch {
  std::weak_ptr<grpc::Channel> channel;  // a watch must not keep its channel alive
  std::shared_ptr<ChannelKeeper::Shared> shared;
};

// The completion queue of every watch and the thread that waits on it.
// Never destroyed: a watch left by a stopped keeper may end only when its
// channel goes, and the thread is there to take it.
class Watcher {
 public:
  static Watcher& Get() {
    static Watcher* const watcher = new Watcher();
    return *watcher;
  }

  // Waits for the channel's next change of state; drops the watch when its
  // keeper stopped or its channel is gone (or shut down).
  void Arm(std::unique_ptr<Watch> watch) {
    // A watch passes from the arming thread to the waiting one through the
    // runtime's queue; this lock makes that hand-over one that the thread
    // checker sees too, as the queue's own synchronisation is not visible
    // to it.
    std::lock_guard<std::mutex> lock(mu_);
    {
      std::lock_guard<std::mutex> changed(watch->shared->mu);
      watch->shared->changed.notify_all();
    }
    if (watch->shared->stopped.load()) return;
    const std::shared_ptr<grpc::Channel> channel = watch->channel.lock();
    if (!channel) return;
    const grpc_connectivity_state state = channel->GetState(/*try_to_connect=*/false);
    if (state == GRPC_CHANNEL_SHUTDOWN) return;
    channel->NotifyOnStateChange(state, std::chrono::system_clock::time_point::max(), &queue_, watch.release());
  }

 private:
  Watcher() {
    std::thread([this] {
      void* tag = nullptr;
      bool ok = false;
      while (queue_.Next(&tag, &ok)) Arm(std::unique_ptr<Watch>(static_cast<Watch*>(tag)));
    }).detach();
  }

  std::mutex mu_;
  grpc::CompletionQueue queue_;
};

}  // namespace

ChannelKeeper::ChannelKeeper(std::shared_ptr<grpc::Channel> channel)
    : channel_(channel), shared_(std::make_shared<Shared>()) {
  Watcher::Get().Arm(std::make_unique<Watch>(Watch{std::move(channel), shared_}));
}

ChannelKeeper::~ChannelKeeper() { shared_->stopped.store(true); }

void ChannelKeeper::Reconnect(std::chrono::steady_clock::time_point until, std::stop_token stop) const {
  if (stop.stop_requested()) return;
  const std::shared_ptr<grpc::Channel> channel = channel_.lock();
  if (!channel) return;
  if (channel->GetState(/*try_to_connect=*/false) != GRPC_CHANNEL_TRANSIENT_FAILURE) return;
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  auto last = last_retry_.load();
  if (ticks - last >= std::chrono::duration_cast<std::chrono::steady_clock::duration>(kRetryGap).count() &&
      last_retry_.compare_exchange_strong(last, ticks)) {
    // Cancels the pause under way and starts the next attempt; the pauses
    // after a failed one grow again from the first.
    grpc::experimental::ChannelResetConnectionBackoff(channel.get());
  }
  // The runtime reports a failed channel as failing until a connection is
  // ready, an attempt under way or failed included (where it reports the
  // attempt, a connecting channel makes the call wait for it). The watch,
  // which polls the attempt, tells of the change.
  std::unique_lock<std::mutex> lock(shared_->mu);
  shared_->changed.wait_until(lock, stop, until, [&] {
    return channel->GetState(/*try_to_connect=*/false) != GRPC_CHANNEL_TRANSIENT_FAILURE;
  });
}

}  // namespace sdk
