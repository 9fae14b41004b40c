/*
 * Builds the error values that calls return and turns them into text or back into a gRPC status.
 * The factories choose the kind, and the readers branch on it, except code(), which returns the
 * code stored at construction. Success is the empty Error, and the factories that take a status, a
 * code or an inner error pass success through.
 */
#include "sdk/rpc/error.h"

#include <utility>

namespace sdk::rpc {

std::string CodeName(grpc::StatusCode code) {
  switch (code) {
    case grpc::StatusCode::OK: return "OK";
    case grpc::StatusCode::CANCELLED: return "Canceled";
    case grpc::StatusCode::UNKNOWN: return "Unknown";
    case grpc::StatusCode::INVALID_ARGUMENT: return "InvalidArgument";
    case grpc::StatusCode::DEADLINE_EXCEEDED: return "DeadlineExceeded";
    case grpc::StatusCode::NOT_FOUND: return "NotFound";
    case grpc::StatusCode::ALREADY_EXISTS: return "AlreadyExists";
    case grpc::StatusCode::PERMISSION_DENIED: return "PermissionDenied";
    case grpc::StatusCode::RESOURCE_EXHAUSTED: return "ResourceExhausted";
    case grpc::StatusCode::FAILED_PRECONDITION: return "FailedPrecondition";
    case grpc::StatusCode::ABORTED: return "Aborted";
    case grpc::StatusCode::OUT_OF_RANGE: return "OutOfRange";
    case grpc::StatusCode::UNIMPLEMENTED: return "Unimplemented";
    case grpc::StatusCode::INTERNAL: return "Internal";
    case grpc::StatusCode::UNAVAILABLE: return "Unavailable";
    case grpc::StatusCode::DATA_LOSS: return "DataLoss";
    case grpc::StatusCode::UNAUTHENTICATED: return "Unauthenticated";
    default: break;
  }
  return "Code(" + std::to_string(static_cast<int>(code)) + ")";
}

// Only the code and message are taken over; binary error details in the status are dropped.
Error Error::FromStatus(const grpc::Status& status) {
  if (status.ok()) return Error();
  return Status(status.error_code(), status.error_message());
}

// Turning OK into an empty Error keeps a status error from ever carrying the code OK, so ok() and
// code() agree.
Error Error::Status(grpc::StatusCode code, std::string message) {
  if (code == grpc::StatusCode::OK) return Error();
  return Error(Kind::kStatus, code, std::move(message));
}

Error Error::Eof() { return Error(Kind::kEof, grpc::StatusCode::UNKNOWN, "EOF"); }

// The kind marks the failure, so even an empty text gives an error, and New("EOF") is not IsEof().
Error Error::New(std::string text) {
  return Error(Kind::kPlain, grpc::StatusCode::UNKNOWN, std::move(text));
}

Error Error::Wrap(std::string_view prefix, Error inner) {
  if (!inner) return Error();
  // The code is copied before inner is moved away on the next line; that order must stay.
  Error e(Kind::kWrapped, inner.code(), std::string(prefix));
  e.inner_ = std::make_shared<const Error>(std::move(inner));
  return e;
}

grpc::StatusCode Error::code() const { return code_; }

std::string Error::message() const {
  return kind_ == Kind::kStatus ? message_ : text();
}

std::string Error::text() const {
  switch (kind_) {
    case Kind::kNone: return "";
    case Kind::kStatus: return "rpc error: code = " + CodeName(code_) + " desc = " + message_;
    case Kind::kEof:
    case Kind::kPlain: return message_;
    case Kind::kWrapped:
      // Recurses through nested wraps: Wrap("a", Wrap("", Eof())) reads "a: EOF".
      return message_.empty() ? inner_->text() : message_ + ": " + inner_->text();
  }
  return message_;
}

grpc::Status Error::ToStatus() const {
  if (ok()) return grpc::Status::OK;
  if (kind_ == Kind::kStatus) return grpc::Status(code_, message_);
  // A wrapped CANCELLED error also ends here and leaves as UNKNOWN, although its code() is
  // CANCELLED.
  return grpc::Status(grpc::StatusCode::UNKNOWN, text());
}

}  // namespace sdk::rpc
