#ifndef ADDRIX_SDK_LOCALDEVICE_CLIENTS_H_
#define ADDRIX_SDK_LOCALDEVICE_CLIENTS_H_

// Typed clients of the services an end device offers (proto package
// "corvane.apis.localdevice"). One line per service; see sdk/rpc/clients.h.

#include "localdevice/contacts.grpc.pb.h"
#include "localdevice/permission.grpc.pb.h"
#include "sdk/rpc/clients.h"

namespace sdk::localdevice {

ADDRIX_RPC_CLIENT(ContactsManager, ::corvane::apis::localdevice::ContactsManager)
ADDRIX_RPC_CLIENT(PermissionManager, ::corvane::apis::localdevice::PermissionManager)

}  // namespace sdk::localdevice

#endif  // ADDRIX_SDK_LOCALDEVICE_CLIENTS_H_
