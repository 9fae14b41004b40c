#ifndef ADDRIX_SDK_COMMON_CLIENTS_H_
#define ADDRIX_SDK_COMMON_CLIENTS_H_

// Typed clients of the platform's common services (proto package
// "corvane.apis.common"). One line per service; see sdk/rpc/clients.h.
//
// Only services that the gateway record or the device proxy hold have a
// client here. The schema-only services (the proto service APIGateway of
// common/gateway.proto, ApkShell, BrowserOnlyProxy, MediaMeta, Thumbnail)
// have messages and descriptors only: their files get no gRPC code, so no
// client can be declared for them by mistake.
//
// The iSCSI schema has an enum value named None, which X11's headers define
// as a macro: keep them out of any file that includes this one.

#include "common/box.grpc.pb.h"
#include "common/end_device.grpc.pb.h"
#include "common/file_handler.grpc.pb.h"
#include "common/filetrans.grpc.pb.h"
#include "common/iscsi.grpc.pb.h"
#include "common/message.grpc.pb.h"
#include "common/peripheral_device.grpc.pb.h"
#include "common/security_context.grpc.pb.h"
#include "common/users.grpc.pb.h"
#include "sdk/rpc/clients.h"

namespace sdk::common {

ADDRIX_RPC_CLIENT(BoxService, ::corvane::apis::common::BoxService)
ADDRIX_RPC_CLIENT(UserManager, ::corvane::apis::common::UserManager)
ADDRIX_RPC_CLIENT(EndDeviceService, ::corvane::apis::common::EndDeviceService)
ADDRIX_RPC_CLIENT(PermissionManager, ::corvane::apis::common::PermissionManager)
ADDRIX_RPC_CLIENT(PeripheralDeviceService, ::corvane::apis::common::PeripheralDeviceService)
ADDRIX_RPC_CLIENT(ISCSIService, ::corvane::apis::common::ISCSIService)
ADDRIX_RPC_CLIENT(FileTransferService, ::corvane::apis::common::FileTransferService)
ADDRIX_RPC_CLIENT(MessageService, ::corvane::apis::common::MessageService)
// Held by the device proxy, not the gateway: it is served by end devices.
ADDRIX_RPC_CLIENT(FileHandler, ::corvane::apis::common::FileHandler)

}  // namespace sdk::common

#endif  // ADDRIX_SDK_COMMON_CLIENTS_H_
