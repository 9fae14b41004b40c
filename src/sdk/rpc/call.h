#ifndef ADDRIX_SDK_RPC_CALL_H_
#define ADDRIX_SDK_RPC_CALL_H_

#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

#include <concepts>
#include <memory>
#include <type_traits>

#include "sdk/rpc/error.h"
#include "sdk/rpc/result.h"

namespace sdk::rpc {

// One unary call through a typed client, for every service and method:
//
//   grpc::ClientContext ctx;
//   auto r = rpc::Call(*gw.Users, &common::UserManagerClient::ListUIDs, ctx,
//                      corvane::apis::common::ListUIDsRequest());
//   if (r.err) return r.err;            // the runtime's status, unchanged
//   for (const auto& uid : r->uids()) ...
//
// The reply is made fresh for the call and dropped when the call fails, so a
// failed call never hands out a partly filled reply. `ctx` bounds the call
// (deadline, cancellation) and may carry metadata; it serves one call only.
template <class Client, class Iface, class Req, class Rep>
  requires std::derived_from<Client, Iface>
Result<Rep> Call(Client& client,
                 grpc::Status (Iface::*method)(grpc::ClientContext*, const Req&, Rep*),
                 grpc::ClientContext& ctx, const std::type_identity_t<Req>& request) {
  Rep reply;
  const grpc::Status status = (client.*method)(&ctx, request, &reply);
  if (!status.ok()) return Error::FromStatus(status);
  return reply;
}

}  // namespace sdk::rpc

#endif  // ADDRIX_SDK_RPC_CALL_H_
