#include "tools/platform-sim/gateway_server.h"

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "common/end_device.grpc.pb.h"
#include "common/users.grpc.pb.h"

namespace platform_sim {

namespace cm = corvane::apis::common;
using Clock = std::chrono::steady_clock;

struct GatewayServer::State {
  mutable std::mutex mu;
  std::condition_variable changed;  // stopping, the latch or the stats changed
  bool stopping = false;
  UserDevices users;
  int64_t list_devices_delay_ms = 0;
  bool hold = false;
  GatewayStats stats;

  // Holds a call while the latch is set or until `until`, as long as the
  // caller waits and the server runs. False when the caller gave up.
  // Called with `lock` held.
  bool Hold(std::unique_lock<std::mutex>& lock, const grpc::ServerContext& ctx, Clock::time_point until) {
    if (hold) {
      stats.held_calls++;
      changed.notify_all();
    }
    // The runtime gives no wake-up for a caller that leaves: look often.
    while (!stopping && !ctx.IsCancelled() && (hold || Clock::now() < until)) {
      auto next = Clock::now() + std::chrono::milliseconds(20);
      if (!hold) next = std::min(next, until);
      changed.wait_until(lock, next);
    }
    return !ctx.IsCancelled();
  }
};

namespace {

class UsersService final : public cm::UserManager::Service {
 public:
  explicit UsersService(GatewayServer::State* s) : s_(s) {}
  grpc::Status ListUIDs(grpc::ServerContext* ctx, const cm::ListUIDsRequest*, cm::ListUIDsReply* reply) override {
    std::unique_lock<std::mutex> lock(s_->mu);
    s_->stats.list_uids_calls++;
    if (!s_->Hold(lock, *ctx, Clock::now())) return grpc::Status(grpc::StatusCode::CANCELLED, "caller went away");
    for (const auto& [uid, devices] : s_->users) reply->add_uids(uid);
    return grpc::Status::OK;
  }

 private:
  GatewayServer::State* s_;
};

class DevicesService final : public cm::EndDeviceService::Service {
 public:
  explicit DevicesService(GatewayServer::State* s) : s_(s) {}
  grpc::Status ListEndDevices(grpc::ServerContext* ctx, const cm::ListEndDeviceRequest* req,
                              cm::ListEndDeviceReply* reply) override {
    std::unique_lock<std::mutex> lock(s_->mu);
    s_->stats.list_devices_calls++;
    // The delay ends early when the caller gives up or the server stops.
    const auto until = Clock::now() + std::chrono::milliseconds(s_->list_devices_delay_ms);
    if (!s_->Hold(lock, *ctx, until)) return grpc::Status(grpc::StatusCode::CANCELLED, "caller went away");
    for (const auto& [uid, devices] : s_->users) {
      if (uid != req->uid()) continue;
      for (const auto& d : devices) *reply->add_devices() = d;
    }
    return grpc::Status::OK;
  }

 private:
  GatewayServer::State* s_;
};

// True when a server accepts connections on the unix socket at `path`. A
// file that refuses them is stale: its server died without removing it.
bool SomeoneListensOn(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) return false;  // the bind fails and says so
  std::memcpy(addr.sun_path, path.data(), path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
  close(fd);
  return connected;
}

}  // namespace

bool IsLoopbackAddress(const std::string& host_port) {
  std::string host = host_port;
  if (!host.empty() && host[0] == '[') {
    host = host.substr(0, host.find(']') + 1);
  } else if (const size_t colon = host.rfind(':'); colon != std::string::npos) {
    host = host.substr(0, colon);
  }
  return host == "localhost" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

std::unique_ptr<GatewayServer> GatewayServer::Start(const Options& options, UserDevices users,
                                                    std::string* error) {
  if (options.unix_path.empty() && options.tcp_address.empty()) {
    *error = "gateway: give a unix socket path, a TCP address or both";
    return nullptr;
  }
  if (!options.tcp_address.empty() && !IsLoopbackAddress(options.tcp_address)) {
    *error = "gateway: the TCP address must be on loopback: " + options.tcp_address;
    return nullptr;
  }
  // gRPC removes a socket file before it binds the path and again when it
  // stops: started on a live server's socket, this one would take the path
  // from it and, at its stop, leave none.
  if (!options.unix_path.empty() && SomeoneListensOn(options.unix_path)) {
    *error = "gateway: another server listens on " + options.unix_path + "; stop it first";
    return nullptr;
  }
  std::unique_ptr<GatewayServer> gw(new GatewayServer());
  gw->state_ = std::make_shared<State>();
  gw->state_->users = std::move(users);
  gw->state_->list_devices_delay_ms = options.list_devices_delay_ms;
  gw->services_.push_back(std::make_unique<UsersService>(gw->state_.get()));
  gw->services_.push_back(std::make_unique<DevicesService>(gw->state_.get()));

  grpc::ServerBuilder builder;
  int tcp_port = 0;
  if (!options.unix_path.empty()) {
    builder.AddListeningPort("unix:" + options.unix_path, MakeServerCredentials(options.tls));
  }
  if (!options.tcp_address.empty()) {
    builder.AddListeningPort(options.tcp_address, grpc::InsecureServerCredentials(), &tcp_port);
  }
  for (auto& s : gw->services_) builder.RegisterService(s.get());
  gw->server_ = builder.BuildAndStart();
  if (!gw->server_ || (!options.tcp_address.empty() && tcp_port == 0)) {
    *error = "gateway: cannot listen";
    return nullptr;
  }
  gw->unix_path_ = options.unix_path;
  if (!options.tcp_address.empty()) {
    const std::string host = options.tcp_address.substr(0, options.tcp_address.rfind(':'));
    gw->tcp_address_ = host + ":" + std::to_string(tcp_port);
  }
  return gw;
}

GatewayServer::~GatewayServer() { Shutdown(); }

void GatewayServer::Shutdown() {
  if (!server_) return;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
  server_->Wait();
  server_.reset();
}

std::string GatewayServer::UnixTarget() const {
  return unix_path_.empty() ? "" : "unix://" + unix_path_;
}

void GatewayServer::SetDevices(const std::string& uid, std::vector<cm::EndDevice> devices) {
  std::lock_guard<std::mutex> lock(state_->mu);
  for (auto& [u, d] : state_->users) {
    if (u == uid) {
      d = std::move(devices);
      return;
    }
  }
  state_->users.emplace_back(uid, std::move(devices));
}

void GatewayServer::SetListDevicesDelay(int64_t ms) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->list_devices_delay_ms = ms;
}

void GatewayServer::SetHoldCalls(bool hold) {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->hold = hold;
  }
  state_->changed.notify_all();
}

bool GatewayServer::WaitForHeldCalls(int n, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(state_->mu);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->stats.held_calls >= n; });
}

GatewayStats GatewayServer::Stats() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->stats;
}

}  // namespace platform_sim
