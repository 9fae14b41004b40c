#ifndef ADDRIX_SDK_LOCALDEVICE_CLIENTS_H_
#define ADDRIX_SDK_LOCALDEVICE_CLIENTS_H_

// Typed clients of the services an end device offers (proto package
// "corvane.apis.localdevice"). One line per service; see sdk/rpc/clients.h.
//
// Only services that the device proxy holds have a client here. Client,
// CloudDriver, OnewaySync, BleManager and LocalLaunchService are
// schema-only: messages and descriptors, no gRPC code.
//
// The remote-control schema has enum values named like the KEY_* macros of
// <linux/input-event-codes.h>; never include that header (or curses, X11)
// in a file that includes this one.

#include "localdevice/config.grpc.pb.h"
#include "localdevice/contacts.grpc.pb.h"
#include "localdevice/device.grpc.pb.h"
#include "localdevice/dialog.grpc.pb.h"
#include "localdevice/network.grpc.pb.h"
#include "localdevice/permission.grpc.pb.h"
#include "localdevice/photo.grpc.pb.h"
#include "localdevice/remote-control.grpc.pb.h"
#include "localdevice/remote-input-method.grpc.pb.h"
#include "sdk/rpc/clients.h"

namespace sdk::localdevice {

ADDRIX_RPC_CLIENT(UserConfig, ::corvane::apis::localdevice::UserConfig)
ADDRIX_RPC_CLIENT(DeviceService, ::corvane::apis::localdevice::DeviceService)
ADDRIX_RPC_CLIENT(DialogManager, ::corvane::apis::localdevice::DialogManager)
ADDRIX_RPC_CLIENT(PhotoLibrary, ::corvane::apis::localdevice::PhotoLibrary)
// Not the system services' NetworkManager (sdk/sys has no client of that one).
ADDRIX_RPC_CLIENT(NetworkManager, ::corvane::apis::localdevice::NetworkManager)
// Not the common PermissionManager of sdk/common.
ADDRIX_RPC_CLIENT(PermissionManager, ::corvane::apis::localdevice::PermissionManager)
ADDRIX_RPC_CLIENT(Rim, ::corvane::apis::localdevice::Rim)
ADDRIX_RPC_CLIENT(RemoteControl, ::corvane::apis::localdevice::RemoteControl)
ADDRIX_RPC_CLIENT(ContactsManager, ::corvane::apis::localdevice::ContactsManager)

}  // namespace sdk::localdevice

#endif  // ADDRIX_SDK_LOCALDEVICE_CLIENTS_H_
