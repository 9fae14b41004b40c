/*
 * Names the devices of a batch of records with one gateway request, matching the reply to each
 * record by DeviceId; a record without a match is left as it was.
 */
#include "services/kwoapi/fill_user_device.h"

#include <grpcpp/client_context.h>

#include "sdk/rpc/call.h"

namespace kwoapi {

sdk::rpc::Error FillUserDevices(const sdk::APIGateway& gw, std::vector<models::UserDevice*>& records) {
  if (records.empty()) return {};
  grpc::ClientContext ctx;
  corvane::apis::common::ListEndDeviceRequest req;
  // Just the first record's user is asked about, so the batch has to belong to one user.
  req.set_uid(records.front()->UserId);
  auto reply = sdk::rpc::Call(*gw.Devices, &sdk::common::EndDeviceServiceClient::ListEndDevices, ctx, req);
  if (reply.err) return reply.err;
  for (models::UserDevice* r : records) {
    for (const auto& d : reply->devices()) {
      if (d.unique_deivce_id() == r->DeviceId) r->Fill(d.name().empty() ? d.model() : d.name());
    }
  }
  return {};
}

}  // namespace kwoapi
