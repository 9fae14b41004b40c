#include "sdk/channel_keeper.h"

#include <chrono>
#include <utility>

namespace sdk {
namespace {

// How long one wait on the channel's state lasts: how soon a stop is seen.
constexpr auto kSlice = std::chrono::milliseconds(100);

}  // namespace

ChannelKeeper::ChannelKeeper(std::shared_ptr<grpc::Channel> channel)
    : thread_([channel = std::move(channel)](std::stop_token stop) {
        while (!stop.stop_requested()) {
          const grpc_connectivity_state state = channel->GetState(/*try_to_connect=*/true);
          channel->WaitForStateChange(state, std::chrono::system_clock::now() + kSlice);
        }
      }) {}

}  // namespace sdk
