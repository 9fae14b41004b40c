#ifndef ADDRIX_SDK_CHANNEL_KEEPER_H_
#define ADDRIX_SDK_CHANNEL_KEEPER_H_

#include <grpcpp/channel.h>

#include <memory>
#include <thread>

namespace sdk {

// Keeps a channel connecting while it is not ready. The runtime finishes a
// new connection (its handshake) only while something polls the channel:
// a call waiting on it, or its backup poller every 5 s. A call that finds
// the channel down fails at once and polls nothing, so after an outage users
// who kept trying waited up to the backup poll, and longer, before their
// calls reached a gateway that was back. The keeper asks for a connection
// whenever the channel is idle and waits on its state, which polls it.
class ChannelKeeper {
 public:
  explicit ChannelKeeper(std::shared_ptr<grpc::Channel> channel);
  // Stops the keeper's thread (within a tenth of a second).
  ~ChannelKeeper() = default;

  ChannelKeeper(const ChannelKeeper&) = delete;
  ChannelKeeper& operator=(const ChannelKeeper&) = delete;

 private:
  std::jthread thread_;
};

}  // namespace sdk

#endif  // ADDRIX_SDK_CHANNEL_KEEPER_H_
