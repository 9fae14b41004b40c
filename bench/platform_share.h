#ifndef ADDRIX_BENCH_PLATFORM_SHARE_H_
#define ADDRIX_BENCH_PLATFORM_SHARE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "tools/platform-sim/test_env.h"

namespace sdk {
struct APIGateway;
}  // namespace sdk

namespace bench {

// The platform's share of one sync, measured by a client that does only
// what the platform makes a sync do, over its own gateway connection (the
// service keeps one too, dialled at start-up): one device look-up, the dial
// of the device (the token connection's TLS handshake, the token request,
// the device connection's handshake) and the contacts stream, each reply
// received and dropped, then the proxy released. No database, no HTTP.
class PlatformShare {
 public:
  // Null with `error` set when the gateway cannot be dialled.
  static std::unique_ptr<PlatformShare> Dial(platform_sim::TestEnv& platform, std::string* error);
  ~PlatformShare();

  struct Result {
    std::string error;      // empty on success
    double seconds = 0;     // the whole sync's platform part
    int64_t contacts = 0;   // contacts received
    bool ok() const { return error.empty(); }
  };
  // One sync of the phone `device_id` of `user_id`.
  Result SyncOnce(const std::string& user_id, const std::string& device_id) const;

 private:
  explicit PlatformShare(std::unique_ptr<sdk::APIGateway> gw);
  std::unique_ptr<sdk::APIGateway> gw_;
};

}  // namespace bench

#endif  // ADDRIX_BENCH_PLATFORM_SHARE_H_
