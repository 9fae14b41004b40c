#ifndef ADDRIX_SERVICES_KWOAPI_KWOAPI_H_
#define ADDRIX_SERVICES_KWOAPI_KWOAPI_H_

#include <memory>
#include <string>
#include <vector>

#include "common/end_device.pb.h"
#include "localdevice/contacts.pb.h"
#include "sdk/device_proxy.h"
#include "sdk/gateway.h"
#include "sdk/rpc/result.h"

namespace kwoapi {

using corvane::apis::common::EndDevice;
using corvane::apis::localdevice::Contact;
using Contacts = std::vector<Contact>;

// The service's hold on the platform: the gateway client, and the device
// operations the rest of the service needs. Made once at start-up and then
// only read; safe for use from many tasks.
class KwoApiManager {
 public:
  explicit KwoApiManager(std::unique_ptr<sdk::APIGateway> gw) : gw_(std::move(gw)) {}

  // Dials the platform's gateway with the fixed certificate files; blocks
  // until the gateway answers (no deadline).
  static sdk::rpc::Result<KwoApiManager> NewKwoApi(const sdk::GatewayConfig& config = sdk::GatewayConfig());

  // The user's first end device whose unique id is `device_id`, or the error
  // "device info not found". The device list call has no deadline.
  sdk::rpc::Result<EndDevice> GetDeviceInfo(const std::string& device_id, const std::string& user_id) const;

  // A proxy connected to the API of the user's device `device_id` (the last
  // matching entry's address wins); the device list call is limited to 10
  // seconds. The proxy belongs to the caller and is released with it.
  sdk::rpc::Result<sdk::DeviceProxy> DialDevice(const std::string& device_id, const std::string& user_id) const;

  const sdk::APIGateway& gw() const { return *gw_; }

 private:
  std::unique_ptr<sdk::APIGateway> gw_;
};

// The device's whole address book, in its order: streamed, or with the
// one-reply method on devices that lack the stream. All or nothing.
sdk::rpc::Result<Contacts> GetContacts(sdk::DeviceProxy& proxy);

// The two ways of reading contacts, and the test that chooses between them.
sdk::rpc::Result<Contacts> getContactsV2(sdk::DeviceProxy& proxy);
sdk::rpc::Result<Contacts> getContactsV1(sdk::DeviceProxy& proxy);
bool isUnsupportedMethodError(const sdk::rpc::Error& err);

}  // namespace kwoapi

#endif  // ADDRIX_SERVICES_KWOAPI_KWOAPI_H_
