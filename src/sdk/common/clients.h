#ifndef ADDRIX_SDK_COMMON_CLIENTS_H_
#define ADDRIX_SDK_COMMON_CLIENTS_H_

// Typed clients of the platform's common services (proto package
// "corvane.apis.common"). One line per service; see sdk/rpc/clients.h.

#include "common/end_device.grpc.pb.h"
#include "common/security_context.grpc.pb.h"
#include "common/users.grpc.pb.h"
#include "sdk/rpc/clients.h"

namespace sdk::common {

ADDRIX_RPC_CLIENT(UserManager, ::corvane::apis::common::UserManager)
ADDRIX_RPC_CLIENT(EndDeviceService, ::corvane::apis::common::EndDeviceService)
ADDRIX_RPC_CLIENT(PermissionManager, ::corvane::apis::common::PermissionManager)

}  // namespace sdk::common

#endif  // ADDRIX_SDK_COMMON_CLIENTS_H_
