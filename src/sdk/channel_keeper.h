#ifndef ADDRIX_SDK_CHANNEL_KEEPER_H_
#define ADDRIX_SDK_CHANNEL_KEEPER_H_

#include <grpcpp/channel.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stop_token>

namespace sdk {

// Keeps a channel polled, so that a connection the runtime makes again
// while calls fail finishes as soon as the peer is back, and tries a failed
// connection again at once when a call needs it.
//
// The runtime finishes a new connection (its handshake) only while something
// polls the channel: a call waiting on it, or its backup poller every 5 s. A
// call that finds the channel failing fails at once and polls nothing. A
// keeper holds a watch of the channel's state, with no deadline, on a
// completion queue that one thread of the process waits on for all kept
// channels: that wait polls their connections, and it wakes only when some
// state changes, so a kept channel costs nothing at rest, up or down.
//
// At rest the keeper never asks for a connection: the runtime tries a failed
// one again on its own backoff, and a channel left idle by a lost connection
// connects at the next call, which waits for that attempt. A failed channel
// stays failed, for calls, until a connection is ready, and its backoff
// grows to pauses of seconds: a call made right after the peer's return
// would fail for up to a pause. So before a call, Reconnect starts an
// attempt at once on a failed channel and waits briefly for it.
class ChannelKeeper {
 public:
  explicit ChannelKeeper(std::shared_ptr<grpc::Channel> channel);
  // Stops keeping at once, without waiting: the watch under way ends at the
  // channel's next change of state, at the latest when the channel goes.
  ~ChannelKeeper();

  // For a call about to be made on the channel. A channel whose connection
  // failed has its backoff reset, which starts an attempt now, and the
  // caller waits until `until` for it to be ready, or until `stop` is
  // requested; the call made on one that is not ready by then fails at once
  // with the last connection error. Calls that come within kRetryGap of an
  // attempt started so wait for that one and start none, so that however
  // many calls find the peer down, at most one attempt in kRetryGap is
  // theirs. Any other state, or a stop already requested, returns at once:
  // a ready channel serves the call, and an idle or connecting one makes the
  // call wait for its attempt. Safe from any thread.
  void Reconnect(std::chrono::steady_clock::time_point until, std::stop_token stop = {}) const;

  static constexpr std::chrono::milliseconds kRetryGap{100};

  struct Shared;  // what a keeper shares with its watches (channel_keeper.cc)

  ChannelKeeper(const ChannelKeeper&) = delete;
  ChannelKeeper& operator=(const ChannelKeeper&) = delete;

 private:
  std::weak_ptr<grpc::Channel> channel_;  // a keeper must not keep its channel alive
  std::shared_ptr<Shared> shared_;
  // When the last attempt that a call started began (steady clock ticks).
  mutable std::atomic<std::chrono::steady_clock::rep> last_retry_{0};
};

}  // namespace sdk

#endif  // ADDRIX_SDK_CHANNEL_KEEPER_H_
