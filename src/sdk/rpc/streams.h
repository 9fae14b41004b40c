#ifndef ADDRIX_SDK_RPC_STREAMS_H_
#define ADDRIX_SDK_RPC_STREAMS_H_

#include <grpcpp/client_context.h>
#include <grpcpp/support/sync_stream.h>

#include <concepts>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "sdk/rpc/error.h"
#include "sdk/rpc/result.h"

// Stream calls through typed clients, for every service and method. Each
// opener takes the client, the method of its client interface and a context
// that the stream then owns (it bounds and may cancel the whole stream):
//
//   auto s = rpc::OpenServerStream(*proxy.Contact,
//       &localdevice::ContactsManagerClient::ListContactsStream,
//       std::make_unique<grpc::ClientContext>(), request);
//   if (s.err) return s.err;
//   for (;;) {
//     auto r = s->Recv();
//     if (r.err.IsEof()) break;         // normal end of the stream
//     if (r.err) return r.err;          // the runtime's status, unchanged
//     ... use *r ...
//   }
//
// Errors are the runtime's, unchanged. One task may send while another
// receives on a bidirectional stream; two tasks may not both send, or both
// receive. A stream dropped before its end cancels the call.

namespace sdk::rpc {

// Header or trailer metadata of a call: key to each of its values.
using Metadata = std::multimap<std::string, std::string>;

namespace internal {

inline Metadata CopyMetadata(const std::multimap<grpc::string_ref, grpc::string_ref>& md) {
  Metadata out;
  for (const auto& [k, v] : md) out.emplace(std::string(k.data(), k.size()), std::string(v.data(), v.size()));
  return out;
}

// What every stream record shares: the owned context and the final status,
// fetched from the runtime exactly once. Streams move (the runtime keeps a
// pointer to the context, which stays where it is) but do not copy.
class StreamBase {
 public:
  StreamBase(const StreamBase&) = delete;
  StreamBase& operator=(const StreamBase&) = delete;
  StreamBase(StreamBase&&) = default;
  StreamBase& operator=(StreamBase&&) = default;

  // The context of the call (its deadline, its cancellation).
  grpc::ClientContext& Context() { return *ctx_; }
  // Trailer metadata sent by the server; complete once the stream has ended
  // (Recv or CloseAndRecv returned an error).
  Metadata Trailer() const { return CopyMetadata(ctx_->GetServerTrailingMetadata()); }

 protected:
  explicit StreamBase(std::unique_ptr<grpc::ClientContext> ctx)
      : ctx_(ctx ? std::move(ctx) : std::make_unique<grpc::ClientContext>()) {}
  ~StreamBase() = default;

  // Turns the final status into the stream's end: Eof() for OK.
  Error EndWith(const grpc::Status& status) {
    finished_ = true;
    metadata_ready_ = true;
    end_ = status.ok() ? Error::Eof() : Error::FromStatus(status);
    return end_;
  }

  std::unique_ptr<grpc::ClientContext> ctx_;  // outlives the runtime stream
  bool finished_ = false;        // Finish has been called
  bool metadata_ready_ = false;  // the server's initial metadata is in ctx_
  Error end_;                    // repeated by every Recv after the end
};

// The receiving side of a server or bidirectional stream; `Reader` is the
// runtime's reader of that kind. Dropping it before the end cancels the call
// and drains what is in flight.
template <class Rep, class Reader>
class Receiver : public StreamBase {
 public:
  Receiver(Receiver&&) = default;
  Receiver& operator=(Receiver&&) = default;
  ~Receiver() {
    if (finished_ || !reader_) return;
    ctx_->TryCancel();
    Rep discard;
    while (reader_->Read(&discard)) {
    }
    reader_->Finish();
  }

  // The next reply; Eof() at the normal end, the status error otherwise.
  Result<Rep> Recv() {
    if (finished_) return end_;
    Rep reply;
    if (reader_->Read(&reply)) {
      metadata_ready_ = true;
      return reply;
    }
    return EndWith(reader_->Finish());
  }

  // Header metadata sent by the server; waits for it when nothing has been
  // received yet.
  Metadata Header() {
    if (!metadata_ready_) {
      reader_->WaitForInitialMetadata();
      metadata_ready_ = true;
    }
    return CopyMetadata(ctx_->GetServerInitialMetadata());
  }

 protected:
  Receiver(std::unique_ptr<grpc::ClientContext> ctx, std::unique_ptr<Reader> reader)
      : StreamBase(std::move(ctx)), reader_(std::move(reader)) {}

  std::unique_ptr<Reader> reader_;
};

}  // namespace internal

// The client side of a server-streaming call; the request is already sent
// and the sending side closed.
template <class Rep>
class ServerStream : public internal::Receiver<Rep, grpc::ClientReaderInterface<Rep>> {
 public:
  ServerStream(std::unique_ptr<grpc::ClientContext> ctx,
               std::unique_ptr<grpc::ClientReaderInterface<Rep>> reader)
      : internal::Receiver<Rep, grpc::ClientReaderInterface<Rep>>(std::move(ctx), std::move(reader)) {}
};

// The client side of a client-streaming call.
template <class Req, class Rep>
class ClientStream : public internal::StreamBase {
 public:
  // `reply` is the buffer the runtime fills when the call ends.
  ClientStream(std::unique_ptr<grpc::ClientContext> ctx, std::unique_ptr<Rep> reply,
               std::unique_ptr<grpc::ClientWriterInterface<Req>> writer)
      : StreamBase(std::move(ctx)), reply_(std::move(reply)), writer_(std::move(writer)) {}
  ClientStream(ClientStream&&) = default;
  ClientStream& operator=(ClientStream&&) = default;
  ~ClientStream() {
    if (finished_ || !writer_) return;
    ctx_->TryCancel();
    writer_->Finish();
  }

  // Sends one request. Eof() when the stream is already broken (as Go's
  // Send answers io.EOF); CloseAndRecv then gives the reason.
  Error Send(const Req& request) {
    if (finished_ || !writer_->Write(request)) return Error::Eof();
    return Error();
  }
  // Closes the sending side.
  Error CloseSend() {
    if (!closed_) {
      closed_ = true;
      if (!writer_->WritesDone()) return Error::Eof();
    }
    return Error();
  }
  // Closes the sending side and returns the one reply, or the error.
  Result<Rep> CloseAndRecv() {
    if (finished_) return end_;
    CloseSend();
    const grpc::Status status = writer_->Finish();
    if (!status.ok()) return EndWith(status);
    EndWith(status);
    return std::move(*reply_);
  }
  // Header metadata sent by the server; waits for it.
  Metadata Header() {
    if (!metadata_ready_) {
      writer_->WaitForInitialMetadata();
      metadata_ready_ = true;
    }
    return internal::CopyMetadata(ctx_->GetServerInitialMetadata());
  }

 private:
  // Heap-held: the runtime writes the reply through a pointer taken at open.
  std::unique_ptr<Rep> reply_;
  std::unique_ptr<grpc::ClientWriterInterface<Req>> writer_;
  bool closed_ = false;
};

// The client side of a bidirectional call.
template <class Req, class Rep>
class BidiStream : public internal::Receiver<Rep, grpc::ClientReaderWriterInterface<Req, Rep>> {
 public:
  BidiStream(std::unique_ptr<grpc::ClientContext> ctx,
             std::unique_ptr<grpc::ClientReaderWriterInterface<Req, Rep>> stream)
      : internal::Receiver<Rep, grpc::ClientReaderWriterInterface<Req, Rep>>(std::move(ctx),
                                                                             std::move(stream)) {}

  // Sends one request; Eof() when the stream is already broken (Recv then
  // gives the reason).
  Error Send(const Req& request) {
    if (!this->reader_->Write(request)) return Error::Eof();
    return Error();
  }
  // Closes the sending side; the server's replies can still be received.
  Error CloseSend() {
    if (!closed_) {
      closed_ = true;
      if (!this->reader_->WritesDone()) return Error::Eof();
    }
    return Error();
  }

 private:
  bool closed_ = false;
};

// Opens a server-streaming call: sends the request and closes the sending
// side. Errors of the call itself come from the first Recv.
template <class Client, class Iface, class Req, class Rep>
  requires std::derived_from<Client, Iface>
Result<ServerStream<Rep>> OpenServerStream(
    Client& client,
    std::unique_ptr<grpc::ClientReaderInterface<Rep>> (Iface::*method)(grpc::ClientContext*, const Req&),
    std::unique_ptr<grpc::ClientContext> ctx, const std::type_identity_t<Req>& request) {
  if (!ctx) ctx = std::make_unique<grpc::ClientContext>();
  auto reader = (client.*method)(ctx.get(), request);
  if (!reader) return Error::New("rpc: cannot open stream");
  return ServerStream<Rep>(std::move(ctx), std::move(reader));
}

// Opens a client-streaming call without sending anything.
template <class Client, class Iface, class Req, class Rep>
  requires std::derived_from<Client, Iface>
Result<ClientStream<Req, Rep>> OpenClientStream(
    Client& client,
    std::unique_ptr<grpc::ClientWriterInterface<Req>> (Iface::*method)(grpc::ClientContext*, Rep*),
    std::unique_ptr<grpc::ClientContext> ctx) {
  if (!ctx) ctx = std::make_unique<grpc::ClientContext>();
  auto reply = std::make_unique<Rep>();
  auto writer = (client.*method)(ctx.get(), reply.get());
  if (!writer) return Error::New("rpc: cannot open stream");
  return ClientStream<Req, Rep>(std::move(ctx), std::move(reply), std::move(writer));
}

// Opens a bidirectional call without sending anything.
template <class Client, class Iface, class Req, class Rep>
  requires std::derived_from<Client, Iface>
Result<BidiStream<Req, Rep>> OpenBidiStream(
    Client& client,
    std::unique_ptr<grpc::ClientReaderWriterInterface<Req, Rep>> (Iface::*method)(grpc::ClientContext*),
    std::unique_ptr<grpc::ClientContext> ctx) {
  if (!ctx) ctx = std::make_unique<grpc::ClientContext>();
  auto stream = (client.*method)(ctx.get());
  if (!stream) return Error::New("rpc: cannot open stream");
  return BidiStream<Req, Rep>(std::move(ctx), std::move(stream));
}

}  // namespace sdk::rpc

#endif  // ADDRIX_SDK_RPC_STREAMS_H_
