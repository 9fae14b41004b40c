#ifndef ADDRIX_TOOLS_PLATFORM_SIM_PHONE_H_
#define ADDRIX_TOOLS_PLATFORM_SIM_PHONE_H_

#include <grpcpp/server.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/platform-sim/fixture.h"
#include "tools/platform-sim/server_tls.h"

namespace platform_sim {

// What a phone has seen, for tests to inspect.
struct PhoneStats {
  int token_requests = 0;             // RequestAuthToken calls
  int tokens_granted = 0;
  int tokens_refused = 0;
  int token_requests_with_token = 0;  // token requests that carried a device token
  int contacts_calls = 0;             // ListContacts and ListContactsStream calls
  int contacts_calls_rejected = 0;    // of those, refused for want of a valid token
  int stream_messages = 0;            // ListContactsStream messages sent
  int held_calls = 0;                 // calls that a latch held (hold_tokens, hold_contacts)
};

// One simulated phone: the device API of an end device, served over TLS on
// 127.0.0.1 with an ephemeral port. It requires a client certificate signed
// by the test CA, grants device tokens to signed requests
// (PermissionManager.RequestAuthToken) and serves its address book
// (ContactsManager.ListContactsStream and ListContacts) only to calls that
// carry a currently valid token. Safe to inspect and reconfigure while
// serving.
class PhoneServer {
 public:
  // Starts serving; null with `error` set on failure.
  static std::unique_ptr<PhoneServer> Start(PhoneConfig config, const ServerTls& tls,
                                            std::string* error);
  ~PhoneServer();

  void Shutdown();
  int port() const { return port_; }
  // The device API address the gateway reports: "https://127.0.0.1:<port>/api".
  std::string ApiUrl() const;

  // Changes the configuration for the calls that come next, and for the
  // calls a latch holds.
  void Update(const std::function<void(PhoneConfig&)>& change);
  // Waits until `n` calls in all have been held by a latch, at most
  // `timeout`; false when fewer were.
  bool WaitForHeldCalls(int n, std::chrono::milliseconds timeout);
  PhoneConfig Config() const;
  PhoneStats Stats() const;
  // Every token granted, in order.
  std::vector<std::string> Grants() const;
  // The "kwo_dapi_auth_token" of every contacts call, in order ("" when absent).
  std::vector<std::string> TokensSeen() const;

  struct State;

 private:
  PhoneServer() = default;

  std::shared_ptr<State> state_;
  std::vector<std::unique_ptr<grpc::Service>> services_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
};

}  // namespace platform_sim

#endif  // ADDRIX_TOOLS_PLATFORM_SIM_PHONE_H_
