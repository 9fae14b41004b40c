/*
 * Exercises the unary call wrapper and the three stream openers against a gRPC server in the same
 * process, so requests, metadata and statuses really pass through gRPC. The fixture starts a fresh
 * EchoService for each test and connects an EchoClient to it; the text and number in a Note choose
 * how the service behaves. Each test drives one call and checks the replies and the error that
 * ends it. The cancellation test also watches a flag that the server's handler sets.
 */
#include "sdk/rpc/streams.h"

#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <gtest/gtest.h>

#include <atomic>

#include "echo.grpc.pb.h"
#include "sdk/rpc/call.h"
#include "sdk/rpc/clients.h"

namespace sdk::rpc {
namespace {

using addrix::rpctest::Note;
ADDRIX_RPC_CLIENT(Echo, ::addrix::rpctest::Echo)

// Echo: Unary answers the note (text "fail" fails); Split sends `n` notes,
// then fails if the text is "fail"; Join concatenates; Chat answers each note.
class EchoService final : public addrix::rpctest::Echo::Service {
 public:
  // Atomic because a handler thread writes it while the test thread polls it. Split sets it on
  // both paths where it can notice a cancelled call: a failed Write and the "hold" loop.
  std::atomic<bool> split_cancelled{false};

  grpc::Status Unary(grpc::ServerContext*, const Note* in, Note* out) override {
    if (in->text() == "fail") return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "bad note");
    *out = *in;
    return grpc::Status::OK;
  }
  grpc::Status Split(grpc::ServerContext* ctx, const Note* in, grpc::ServerWriter<Note>* w) override {
    // Initial metadata leaves with the first Write, or with the status when n is 0, so it has to
    // be added before the loop.
    ctx->AddInitialMetadata("x-head", "h1");
    ctx->AddTrailingMetadata("x-trail", "t1");
    for (int i = 0; i < in->n(); ++i) {
      Note n;
      n.set_n(i);
      // Write returns false once the call is dead, so the remaining notes are not attempted.
      if (!w->Write(n)) {
        split_cancelled = true;
        return grpc::Status::CANCELLED;
      }
    }
    if (in->text() == "fail") return grpc::Status(grpc::StatusCode::DATA_LOSS, "broken");
    // Keeps the call open after its notes, so that a test can drop the stream while the handler is
    // still running. Only cancellation ends the loop; a test that sends "hold" must therefore end
    // the call, or Shutdown waits for this handler.
    if (in->text() == "hold") {
      while (!ctx->IsCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      split_cancelled = true;
      return grpc::Status::CANCELLED;
    }
    return grpc::Status::OK;
  }
  grpc::Status Join(grpc::ServerContext*, grpc::ServerReader<Note>* r, Note* out) override {
    Note n;
    while (r->Read(&n)) {
      // Returning here ends the call even though the client may still be sending; the client
      // learns the status from CloseAndRecv.
      if (n.text() == "fail") return grpc::Status(grpc::StatusCode::ABORTED, "refused");
      out->set_text(out->text() + n.text());
      out->set_n(out->n() + 1);
    }
    return grpc::Status::OK;
  }
  grpc::Status Chat(grpc::ServerContext*, grpc::ServerReaderWriter<Note, Note>* s) override {
    Note n;
    // Read returns false after the client half-closes, and the OK status below then becomes the
    // client's end of stream.
    while (s->Read(&n)) {
      n.set_text("re: " + n.text());
      s->Write(n);
    }
    return grpc::Status::OK;
  }
};

class RpcStreamsTest : public ::testing::Test {
 protected:
  // The service has to be registered before the server is built, and the channel comes from the
  // running server. No listening port is added, so test runs cannot compete for one.
  void SetUp() override {
    grpc::ServerBuilder builder;
    builder.RegisterService(&service_);
    server_ = builder.BuildAndStart();
    client_ = NewEchoClient(server_->InProcessChannel(grpc::ChannelArguments()));
  }
  void TearDown() override { server_->Shutdown(); }

  static Note MakeNote(const std::string& text, int n = 0) {
    Note note;
    note.set_text(text);
    note.set_n(n);
    return note;
  }

  // Declared before server_ so that it is destroyed after it: the server keeps only a pointer to
  // the service.
  EchoService service_;
  std::unique_ptr<grpc::Server> server_;
  std::unique_ptr<EchoClient> client_;
};

TEST_F(RpcStreamsTest, UnaryCallReturnsReplyOrErrorWithoutReply) {
  grpc::ClientContext ok_ctx;
  auto ok = Call(*client_, &EchoClient::Unary, ok_ctx, MakeNote("hi", 7));
  ASSERT_TRUE(ok.ok()) << ok.err.text();
  EXPECT_EQ(ok->text(), "hi");
  EXPECT_EQ(ok->n(), 7);

  // A ClientContext serves a single call, so the second call needs its own.
  grpc::ClientContext bad_ctx;
  auto bad = Call(*client_, &EchoClient::Unary, bad_ctx, MakeNote("fail"));
  EXPECT_FALSE(bad.value);
  EXPECT_EQ(bad.err.text(), "rpc error: code = InvalidArgument desc = bad note");
}

TEST_F(RpcStreamsTest, ServerStreamEndsWithEofAndRepeatsIt) {
  // With n = 0 the first Recv already meets the end of the stream.
  for (int n : {0, 1, 5}) {
    auto s = OpenServerStream(*client_, &EchoClient::Split, nullptr, MakeNote("", n));
    ASSERT_TRUE(s.ok());
    for (int i = 0; i < n; ++i) {
      auto r = s->Recv();
      ASSERT_TRUE(r.ok()) << r.err.text();
      EXPECT_EQ(r->n(), i);
    }
    auto end = s->Recv();
    EXPECT_FALSE(end.value);
    EXPECT_TRUE(end.err.IsEof()) << end.err.text();
    EXPECT_TRUE(s->Recv().err.IsEof());
  }
}

TEST_F(RpcStreamsTest, ServerStreamFailureAfterMessagesIsTheStatus) {
  auto s = OpenServerStream(*client_, &EchoClient::Split, std::make_unique<grpc::ClientContext>(),
                            MakeNote("fail", 2));
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(s->Recv().ok());
  EXPECT_TRUE(s->Recv().ok());
  // Both notes sent before the failure are still delivered, so the status appears only on the
  // third Recv, and asking again repeats it.
  auto end = s->Recv();
  EXPECT_FALSE(end.err.IsEof());
  EXPECT_EQ(end.err.text(), "rpc error: code = DataLoss desc = broken");
  EXPECT_EQ(s->Recv().err.text(), end.err.text());
}

TEST_F(RpcStreamsTest, ServerStreamGivesHeaderAndTrailer) {
  auto s = OpenServerStream(*client_, &EchoClient::Split, nullptr, MakeNote("", 1));
  ASSERT_TRUE(s.ok());
  const Metadata header = s->Header();
  ASSERT_EQ(header.count("x-head"), 1u);
  EXPECT_EQ(header.find("x-head")->second, "h1");
  // The trailer arrives together with the final status, so the stream is read to its end first.
  while (s->Recv().ok()) {
  }
  const Metadata trailer = s->Trailer();
  ASSERT_EQ(trailer.count("x-trail"), 1u);
  EXPECT_EQ(trailer.find("x-trail")->second, "t1");
}

TEST_F(RpcStreamsTest, DroppingAnUnfinishedStreamCancelsTheCall) {
  {
    auto s = OpenServerStream(*client_, &EchoClient::Split, nullptr, MakeNote("hold", 1));
    ASSERT_TRUE(s.ok());
    // Receiving the note proves that the handler is running; a call dropped sooner might never
    // reach it.
    ASSERT_TRUE(s->Recv().ok());
  }
  // Cancellation reaches the server asynchronously, so this polls for up to 200 * 10 ms = 2
  // seconds and stops early once the flag is set.
  for (int i = 0; i < 200 && !service_.split_cancelled; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(service_.split_cancelled);
}

TEST_F(RpcStreamsTest, ClientStreamSendsThenReceivesTheOneReply) {
  auto s = OpenClientStream(*client_, &EchoClient::Join, nullptr);
  ASSERT_TRUE(s.ok());
  for (const char* part : {"a", "b", "c"}) EXPECT_FALSE(s->Send(MakeNote(part)));
  auto reply = s->CloseAndRecv();
  ASSERT_TRUE(reply.ok()) << reply.err.text();
  EXPECT_EQ(reply->text(), "abc");
  EXPECT_EQ(reply->n(), 3);

  auto failing = OpenClientStream(*client_, &EchoClient::Join, nullptr);
  ASSERT_TRUE(failing.ok());
  // The outcome of Send is not checked, because the refusal is a matter for the final status.
  failing->Send(MakeNote("fail"));
  auto err = failing->CloseAndRecv();
  EXPECT_FALSE(err.value);
  EXPECT_EQ(err.err.text(), "rpc error: code = Aborted desc = refused");
}

TEST_F(RpcStreamsTest, BidiStreamSendsAndReceives) {
  auto s = OpenBidiStream(*client_, &EchoClient::Chat, nullptr);
  ASSERT_TRUE(s.ok());
  for (const char* word : {"one", "two"}) {
    // Chat answers each note before it reads the next, so sending and receiving can take turns
    // without blocking each other.
    ASSERT_FALSE(s->Send(MakeNote(word)));
    auto r = s->Recv();
    ASSERT_TRUE(r.ok()) << r.err.text();
    EXPECT_EQ(r->text(), std::string("re: ") + word);
  }
  EXPECT_FALSE(s->CloseSend());
  EXPECT_TRUE(s->Recv().err.IsEof());
}

TEST_F(RpcStreamsTest, CallsHonourTheContextDeadline) {
  auto ctx = std::make_unique<grpc::ClientContext>();
  // Already one second in the past, so the outcome does not depend on timing. Opening still
  // succeeds and the first Recv reports the expiry.
  ctx->set_deadline(std::chrono::system_clock::now() - std::chrono::seconds(1));
  auto s = OpenServerStream(*client_, &EchoClient::Split, std::move(ctx), MakeNote("", 3));
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->Recv().err.code(), grpc::StatusCode::DEADLINE_EXCEEDED);
}

}  // namespace
}  // namespace sdk::rpc
