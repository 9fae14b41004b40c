#ifndef ADDRIX_SDK_RPC_CLIENTS_H_
#define ADDRIX_SDK_RPC_CLIENTS_H_

#include <grpcpp/channel.h>

#include <memory>
#include <utility>

// Declares the typed client of one generated service, in the namespace where
// it is used:
//
//   ADDRIX_RPC_CLIENT(UserManager, ::corvane::apis::common::UserManager)
//
// gives
//
//   using UserManagerClient = ::corvane::apis::common::UserManager::StubInterface;
//   std::unique_ptr<UserManagerClient> NewUserManagerClient(
//       std::shared_ptr<grpc::ChannelInterface> cc);
//
// The client interface is protoc's StubInterface (one method per schema
// method), the implementation its Stub, which holds only the connection. The
// constructor does no I/O and cannot fail. Calls go through rpc::Call and the
// stream openers of sdk/rpc, never through per-method wrappers.
//
// Adding a service: include its "<file>.grpc.pb.h" in sdk/<package>/clients.h
// (its file must be in the GRPC list of schemas/<package>/CMakeLists.txt) and
// add one ADDRIX_RPC_CLIENT line there.
#define ADDRIX_RPC_CLIENT(Service, Generated)                                            \
  using Service##Client = Generated::StubInterface;                                     \
  inline std::unique_ptr<Service##Client> New##Service##Client(                         \
      std::shared_ptr<::grpc::ChannelInterface> cc) {                                   \
    return Generated::NewStub(std::move(cc));                                           \
  }

#endif  // ADDRIX_SDK_RPC_CLIENTS_H_
