/*
 * Pins down the exact texts, codes and conversions of the error value for each of its kinds. Each
 * test builds an Error through the public factories and reads it back through several accessors,
 * because text(), message(), code() and the boolean test follow different rules for different
 * kinds. The texts are compared in full, so any change in wording or spacing fails.
 */
#include "sdk/rpc/error.h"

#include <gtest/gtest.h>

namespace sdk::rpc {
namespace {

// "m" is kept short to show the split between the accessors: message() returns it alone, while
// text() adds the code name in front. The spelling is "Canceled" with one l, unlike the constant
// CANCELLED.
TEST(RpcErrorTest, StatusErrorsReadAsGoStatusText) {
  const struct {
    grpc::StatusCode code;
    const char* text;
  } cases[] = {
      {grpc::StatusCode::CANCELLED, "rpc error: code = Canceled desc = m"},
      {grpc::StatusCode::UNKNOWN, "rpc error: code = Unknown desc = m"},
      {grpc::StatusCode::INVALID_ARGUMENT, "rpc error: code = InvalidArgument desc = m"},
      {grpc::StatusCode::DEADLINE_EXCEEDED, "rpc error: code = DeadlineExceeded desc = m"},
      {grpc::StatusCode::NOT_FOUND, "rpc error: code = NotFound desc = m"},
      {grpc::StatusCode::ALREADY_EXISTS, "rpc error: code = AlreadyExists desc = m"},
      {grpc::StatusCode::PERMISSION_DENIED, "rpc error: code = PermissionDenied desc = m"},
      {grpc::StatusCode::RESOURCE_EXHAUSTED, "rpc error: code = ResourceExhausted desc = m"},
      {grpc::StatusCode::FAILED_PRECONDITION, "rpc error: code = FailedPrecondition desc = m"},
      {grpc::StatusCode::ABORTED, "rpc error: code = Aborted desc = m"},
      {grpc::StatusCode::OUT_OF_RANGE, "rpc error: code = OutOfRange desc = m"},
      {grpc::StatusCode::UNIMPLEMENTED, "rpc error: code = Unimplemented desc = m"},
      {grpc::StatusCode::INTERNAL, "rpc error: code = Internal desc = m"},
      {grpc::StatusCode::UNAVAILABLE, "rpc error: code = Unavailable desc = m"},
      {grpc::StatusCode::DATA_LOSS, "rpc error: code = DataLoss desc = m"},
      {grpc::StatusCode::UNAUTHENTICATED, "rpc error: code = Unauthenticated desc = m"},
      // A number without a name (kept inside the enum's range of values).
      {static_cast<grpc::StatusCode>(20), "rpc error: code = Code(20) desc = m"},
  };
  for (const auto& c : cases) {
    const Error err = Error::FromStatus(grpc::Status(c.code, "m"));
    // Stops at the first code taken for success, naming it by its expected text.
    ASSERT_TRUE(err) << c.text;
    EXPECT_TRUE(err.IsStatus());
    EXPECT_FALSE(err.IsEof());
    EXPECT_EQ(err.text(), c.text);
    EXPECT_EQ(err.code(), c.code);
    EXPECT_EQ(err.message(), "m");
  }
}

TEST(RpcErrorTest, OkStatusIsSuccess) {
  const Error err = Error::FromStatus(grpc::Status::OK);
  EXPECT_FALSE(err);
  EXPECT_TRUE(err.ok());
  EXPECT_EQ(err.code(), grpc::StatusCode::OK);
  EXPECT_EQ(err.text(), "");
  EXPECT_TRUE(err.ToStatus().ok());
}

// The text is joined without looking at the description, so "desc = " keeps its final blank when
// nothing follows.
TEST(RpcErrorTest, UnimplementedWithEmptyMessageKeepsTheTrailingBlank) {
  EXPECT_EQ(Error::Status(grpc::StatusCode::UNIMPLEMENTED, "").text(),
            "rpc error: code = Unimplemented desc = ");
}

// Eof counts as a failure in a boolean test, so a receive loop has to ask IsEof() before treating
// an error as fatal.
TEST(RpcErrorTest, EofAndPlainErrors) {
  const Error eof = Error::Eof();
  EXPECT_TRUE(eof);
  EXPECT_TRUE(eof.IsEof());
  EXPECT_FALSE(eof.IsStatus());
  EXPECT_EQ(eof.text(), "EOF");

  const Error plain = Error::New("cannot parse private key");
  EXPECT_TRUE(plain);
  EXPECT_FALSE(plain.IsEof());
  EXPECT_EQ(plain.text(), "cannot parse private key");
  EXPECT_EQ(plain.code(), grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(plain.ToStatus().error_message(), "cannot parse private key");
}

// Wrapping changes the kind but copies the code: IsStatus() turns false while code() stays
// CANCELLED, so callers should branch on code() or go through Unwrap().
TEST(RpcErrorTest, WrapKeepsTheInnerErrorReachable) {
  const Error inner = Error::Status(grpc::StatusCode::CANCELLED, "context canceled");
  const Error wrapped = Error::Wrap("获取联系人失败", inner);
  EXPECT_EQ(wrapped.text(), "获取联系人失败: rpc error: code = Canceled desc = context canceled");
  EXPECT_EQ(wrapped.code(), grpc::StatusCode::CANCELLED);
  EXPECT_FALSE(wrapped.IsStatus());
  ASSERT_NE(wrapped.Unwrap(), nullptr);
  EXPECT_EQ(wrapped.Unwrap()->text(), inner.text());

  // An empty prefix adds no text; a wrapped end of stream is no longer Eof.
  const Error bare = Error::Wrap("", Error::Eof());
  // The text alone cannot tell this from a real end of stream; only the kind, or the inner error,
  // can.
  EXPECT_EQ(bare.text(), "EOF");
  EXPECT_FALSE(bare.IsEof());
  ASSERT_NE(bare.Unwrap(), nullptr);
  EXPECT_TRUE(bare.Unwrap()->IsEof());

  // Wrapping success must stay success, so a caller may wrap a result without testing it first.
  EXPECT_FALSE(Error::Wrap("prefix", Error()));
}

}  // namespace
}  // namespace sdk::rpc
