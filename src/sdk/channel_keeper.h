#ifndef ADDRIX_SDK_CHANNEL_KEEPER_H_
#define ADDRIX_SDK_CHANNEL_KEEPER_H_

#include <grpcpp/channel.h>

#include <atomic>
#include <memory>

namespace sdk {

// Keeps a channel polled, so that a connection the runtime makes again
// while calls fail finishes as soon as the peer is back. The runtime
// finishes a new connection (its handshake) only while something polls the
// channel: a call waiting on it, or its backup poller every 5 s. A call that
// finds the channel failing fails at once and polls nothing, so after an
// outage users who kept trying waited up to the backup poll, and longer.
//
// A keeper holds a watch of the channel's state, with no deadline, on a
// completion queue that one thread of the process waits on for all kept
// channels: that wait polls their connections, and it wakes only when some
// state changes, so a kept channel costs nothing at rest, up or down. The
// keeper never asks for a connection: the runtime tries a failed one again
// on its own backoff, and a channel left idle by a lost connection connects
// at the next call, which polls it.
class ChannelKeeper {
 public:
  explicit ChannelKeeper(std::shared_ptr<grpc::Channel> channel);
  // Stops keeping at once, without waiting: the watch under way ends at the
  // channel's next change of state, at the latest when the channel goes.
  ~ChannelKeeper();

  ChannelKeeper(const ChannelKeeper&) = delete;
  ChannelKeeper& operator=(const ChannelKeeper&) = delete;

 private:
  std::shared_ptr<std::atomic<bool>> stopped_;  // shared with the watches
};

}  // namespace sdk

#endif  // ADDRIX_SDK_CHANNEL_KEEPER_H_
