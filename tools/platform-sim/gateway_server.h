#ifndef ADDRIX_TOOLS_PLATFORM_SIM_GATEWAY_SERVER_H_
#define ADDRIX_TOOLS_PLATFORM_SIM_GATEWAY_SERVER_H_

#include <grpcpp/server.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/platform-sim/server_tls.h"

// Only the gateway's own source and callers of SetDevices need the record.
namespace corvane::apis::common {
class EndDevice;
}  // namespace corvane::apis::common

namespace platform_sim {

struct GatewayStats {
  int list_uids_calls = 0;
  int list_devices_calls = 0;
  int held_calls = 0;  // calls the latch held (SetHoldCalls)
};

// The platform's API gateway as the service uses it: UserManager.ListUIDs
// and EndDeviceService.ListEndDevices, over TLS on a unix socket (client
// certificate required and verified) and/or in plaintext on a loopback TCP
// address.
class GatewayServer {
 public:
  struct Options {
    std::string unix_path;   // empty: no socket
    std::string tcp_address;  // "127.0.0.1:0" style; empty: no TCP listener
    ServerTls tls;            // for the socket
    int64_t list_devices_delay_ms = 0;
  };
  using UserDevices = std::vector<std::pair<std::string, std::vector<corvane::apis::common::EndDevice>>>;

  // Starts serving the users and their devices, in order; null with `error`
  // set on failure.
  static std::unique_ptr<GatewayServer> Start(const Options& options, UserDevices users,
                                              std::string* error);
  ~GatewayServer();
  void Shutdown();

  // "unix:///path" of the socket, or empty.
  std::string UnixTarget() const;
  // "host:port" of the TCP listener with the port it got, or empty.
  std::string TcpAddress() const { return tcp_address_; }

  // Replaces one user's devices (adds the user when new).
  void SetDevices(const std::string& uid, std::vector<corvane::apis::common::EndDevice> devices);
  void SetListDevicesDelay(int64_t ms);
  // A latch: while set, ListUIDs and ListEndDevices are accepted and not
  // answered; they go on when it is cleared, and end when the caller gives up.
  void SetHoldCalls(bool hold);
  // Waits until `n` calls in all have been held, at most `timeout`; false
  // when fewer were.
  bool WaitForHeldCalls(int n, std::chrono::milliseconds timeout);
  GatewayStats Stats() const;

  struct State;

 private:
  GatewayServer() = default;

  std::shared_ptr<State> state_;
  std::vector<std::unique_ptr<grpc::Service>> services_;
  std::unique_ptr<grpc::Server> server_;
  std::string unix_path_;
  std::string tcp_address_;
};

// True for loopback hosts ("127.x.y.z", "localhost", "[::1]") in "host:port".
bool IsLoopbackAddress(const std::string& host_port);

}  // namespace platform_sim

#endif  // ADDRIX_TOOLS_PLATFORM_SIM_GATEWAY_SERVER_H_
