#ifndef ADDRIX_SDK_SYS_CLIENTS_H_
#define ADDRIX_SDK_SYS_CLIENTS_H_

// Typed clients of the platform's system services (proto package
// "corvane.apis.sys"), all held by the gateway record. One line per service;
// see sdk/rpc/clients.h.
//
// Only these six services have a client. UserSessionService (in the same
// file as AccessControlerService) and the services of devopt, event, btled,
// hal, network_manager and the base-OS schemas are schema-only.
//
// Several value and field names here recur in other proto packages, and
// cgroup statistics have fields named major/minor: never `using namespace`
// two platform packages in one scope, and keep <sys/sysmacros.h> out of any
// file that includes this one.

#include "sdk/rpc/clients.h"
#include "sys/btrfs.grpc.pb.h"
#include "sys/dirmon.grpc.pb.h"
#include "sys/ingress.grpc.pb.h"
#include "sys/package_manager.grpc.pb.h"
#include "sys/tvos.grpc.pb.h"
#include "sys/version.grpc.pb.h"

namespace sdk::sys {

ADDRIX_RPC_CLIENT(PackageManager, ::corvane::apis::sys::PackageManager)
ADDRIX_RPC_CLIENT(AccessControlerService, ::corvane::apis::sys::AccessControlerService)
ADDRIX_RPC_CLIENT(BtrfsUtil, ::corvane::apis::sys::BtrfsUtil)
ADDRIX_RPC_CLIENT(DirMonitor, ::corvane::apis::sys::DirMonitor)
ADDRIX_RPC_CLIENT(TvOS, ::corvane::apis::sys::TvOS)
ADDRIX_RPC_CLIENT(VersionInfoService, ::corvane::apis::sys::VersionInfoService)

}  // namespace sdk::sys

#endif  // ADDRIX_SDK_SYS_CLIENTS_H_
