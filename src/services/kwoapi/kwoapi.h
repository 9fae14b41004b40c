#ifndef ADDRIX_SERVICES_KWOAPI_KWOAPI_H_
#define ADDRIX_SERVICES_KWOAPI_KWOAPI_H_

// The service's one seam to the platform: every gateway and device call the
// service makes goes through KwoApiManager, with its deadline set here.
// Callers see plain records and util::Status; the generated schema code and
// the SDK's error values stay behind this header.

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "sdk/paths.h"
#include "services/kwoapi/open_calls.h"
#include "services/kwoapi/rest_release.h"
#include "util/status.h"
#include "util/status_or.h"

namespace sdk {
struct APIGateway;
struct DeviceProxy;
namespace rpc {
class Error;
}  // namespace rpc
}  // namespace sdk

namespace models {
struct UserDevice;
}  // namespace models

namespace kwoapi {

// What the service reads of a user's end device.
struct EndDevice {
  std::string id;       // the platform's unique device id
  std::string name;
  std::string model;
  std::string api_url;  // the address of the device's own API; may be empty
  bool is_mobile = false;
  bool is_online = false;
};

// What the service stores of one address-book entry.
struct Contact {
  std::string id;
  std::string name;
  std::vector<std::string> phones;
};
using Contacts = std::vector<Contact>;

// How long each remote call may take. A call past its bound fails with
// kDeadlineExceeded and the runtime's deadline text.
struct Deadlines {
  // Each gateway call (device look-up and lists, user lists), from before
  // its wait for a connection (gateway_reconnect) to its answer.
  std::chrono::milliseconds gateway_call = std::chrono::seconds(10);
  // Each device token request.
  std::chrono::milliseconds token_request = std::chrono::seconds(10);
  // The contacts stream, between two messages (and before the first).
  std::chrono::milliseconds stream_idle = std::chrono::seconds(60);
  // The one-reply contacts call of older devices, whole.
  std::chrono::milliseconds contacts_call = std::chrono::minutes(3);
  // How long a gateway call that finds the connection failed waits for the
  // attempt it starts (see sdk::ChannelKeeper::Reconnect); with the gateway
  // down such a call fails after this. A new connection to the local gateway
  // is ready within milliseconds, tens of them on a loaded machine. Short
  // of half a second, so that a request that fails so is answered within
  // it, with room for the request's own work on a loaded machine.
  std::chrono::milliseconds gateway_reconnect = std::chrono::milliseconds(400);
  // How long a gateway connection that a call found failing (or the first
  // one, made at start) is kept once no call uses it. Then it is released,
  // and the next call makes a new one (see KwoApiManager).
  std::chrono::milliseconds gateway_rest = std::chrono::seconds(1);
};

// An open connection to one device's API, for one sync. Dropping it
// releases the connection.
class Device {
 public:
  explicit Device(std::unique_ptr<sdk::DeviceProxy> proxy);
  Device(Device&&) noexcept;
  Device& operator=(Device&&) noexcept;
  ~Device();

  sdk::DeviceProxy& proxy() const { return *proxy_; }

 private:
  std::unique_ptr<sdk::DeviceProxy> proxy_;
};

// The service's hold on the platform. Made once at start-up and then only
// read; safe for use from many tasks.
//
// A gateway connection that a call found failing, and the one made at start,
// is released once no call has used it for Deadlines::gateway_rest, and made
// again, without waiting, by the next call (which connects it, or fails at
// once with the gateway down). With no channel left gRPC ends its event
// engine (see sdk/grpc_runtime.h): what an outage left in the engine's
// timers goes with it, and the next call starts afresh. A healthy connection is kept, so that
// a read at rest does not wait for a new one. Failures keep the platform's error
// text as their message; the code follows the gRPC status (deadline,
// unavailable, ...), kNotFound for the look-ups below, kInternal otherwise.
class KwoApiManager {
 public:
  // `gw` is the gateway connection to begin with; the next ones are made
  // with its TLS option and `config`'s paths.
  KwoApiManager(std::unique_ptr<sdk::APIGateway> gw, Deadlines deadlines,
                sdk::GatewayConfig config = sdk::GatewayConfig());
  ~KwoApiManager();
  KwoApiManager(const KwoApiManager&) = delete;
  KwoApiManager& operator=(const KwoApiManager&) = delete;

  // Dials the platform's gateway (by default with the fixed certificate
  // files); blocks until the gateway answers (no deadline) or a stop is
  // requested through `stop`.
  static util::StatusOr<std::unique_ptr<KwoApiManager>> NewKwoApi(
      const sdk::GatewayConfig& config = sdk::GatewayConfig(), Deadlines deadlines = Deadlines(),
      std::stop_token stop = {});

  // The user's first end device whose id is `device_id`; kNotFound "device
  // info not found" when there is none.
  util::StatusOr<EndDevice> GetDeviceInfo(const std::string& device_id, const std::string& user_id) const;

  // A connection to the API of the user's device `device_id` (the last
  // matching entry's address wins); kNotFound "device not found" when no
  // entry has an address.
  util::StatusOr<Device> DialDevice(const std::string& device_id, const std::string& user_id) const;

  // The device's whole address book, in its order: streamed, or with the
  // one-reply method on devices that lack the stream. All or nothing.
  util::StatusOr<Contacts> GetContacts(Device& device) const;

  // Every user id the platform knows, and one user's end devices.
  util::StatusOr<std::vector<std::string>> ListUIDs() const;
  util::StatusOr<std::vector<EndDevice>> ListEndDevices(const std::string& user_id) const;

  // Sets the device model of every record to the name (or, when the name is
  // empty, the model) of the user's end device with the record's device id;
  // the last matching device wins, and records of devices no longer listed
  // keep an empty model. All records belong to the user of the first one. An
  // empty list makes no remote call; a failed call leaves the records as
  // they were.
  util::Status FillUserDevices(const std::vector<models::UserDevice*>& records) const;

  // Ends every remote call for good, for the service's stop: the calls under
  // way are cancelled at once, and every later one fails at once. Each fails
  // with kUnavailable "the service is stopping" (a sync's contacts too, so
  // it stores nothing). From then on gRPC's runtime is held for the life of
  // the process (sdk::HoldGrpcRuntime), as also from the destructor on, so
  // that no part of it ends while the process exits. Safe from any thread.
  void CancelCalls() const;

  const Deadlines& deadlines() const { return deadlines_; }
  // The remote calls under way now (those CancelCalls would cancel).
  size_t CallsUnderWay() const { return calls_.Count(); }
  // Whether a gateway connection is held now, and how many were made after
  // the first (one after each release that a call followed).
  bool GatewayHeld() const;
  size_t GatewayReopened() const;

 private:
  // The status of a failed call, and of one that has no gateway connection.
  using GatewayLease = RestRelease<const sdk::APIGateway>::Lease;
  util::Status Failure(const sdk::rpc::Error& err) const;
  // A gateway call's failure: the connection is let go at rest.
  util::Status GatewayFailure(const GatewayLease& gw, const sdk::rpc::Error& err) const;
  util::Status NoGateway() const;

  const Deadlines deadlines_;
  std::unique_ptr<RestRelease<const sdk::APIGateway>> gw_;
  mutable OpenCalls calls_;
};

}  // namespace kwoapi

#endif  // ADDRIX_SERVICES_KWOAPI_KWOAPI_H_
