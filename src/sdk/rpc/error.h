#ifndef ADDRIX_SDK_RPC_ERROR_H_
#define ADDRIX_SDK_RPC_ERROR_H_

#include <grpcpp/support/status.h>

#include <memory>
#include <string>
#include <string_view>

namespace sdk::rpc {

// Go name of a gRPC status code ("InvalidArgument", "Unavailable"); numbers
// outside the standard set read "Code(N)".
std::string CodeName(grpc::StatusCode code);

// The error value of every platform call. An empty Error is success.
//
// Kinds:
//  - status error: a gRPC status other than OK; text() is
//    "rpc error: code = <CodeName> desc = <message>";
//  - end of stream: the normal end of a server stream (Eof(), text "EOF");
//    callers compare with IsEof(), which, like Go's `err == io.EOF`, does not
//    look inside wrapped errors;
//  - plain error: any other failure with its own text (files, parsing,
//    signing, dialling);
//  - wrapped error: a prefix in front of another error, which stays
//    reachable through Unwrap() and decides code().
class Error {
 public:
  Error() = default;

  // A status error; an OK status gives success.
  static Error FromStatus(const grpc::Status& status);
  static Error Status(grpc::StatusCode code, std::string message);
  static Error Eof();
  static Error New(std::string text);
  // "prefix: <inner text>"; with an empty prefix the text is the inner text
  // unchanged (Go's fmt.Errorf("%w", err)). Wrapping success gives success.
  static Error Wrap(std::string_view prefix, Error inner);

  explicit operator bool() const { return kind_ != Kind::kNone; }
  bool ok() const { return kind_ == Kind::kNone; }
  bool IsEof() const { return kind_ == Kind::kEof; }
  bool IsStatus() const { return kind_ == Kind::kStatus; }

  // OK on success; the status code of a status error, or of the status error
  // a wrapped error holds; UNKNOWN for every other failure.
  grpc::StatusCode code() const;
  // The description of a status error; the whole text for other kinds.
  std::string message() const;
  // The full error text, as Go's err.Error() would print it.
  std::string text() const;
  // The error this one wraps, or null.
  const Error* Unwrap() const { return inner_.get(); }
  // The error as a gRPC status: status errors keep code and description,
  // others become UNKNOWN with their text.
  grpc::Status ToStatus() const;

 private:
  enum class Kind { kNone, kStatus, kEof, kPlain, kWrapped };
  Error(Kind kind, grpc::StatusCode code, std::string message)
      : kind_(kind), code_(code), message_(std::move(message)) {}

  Kind kind_ = Kind::kNone;
  grpc::StatusCode code_ = grpc::StatusCode::OK;
  // Status description, plain text, or the prefix of a wrapped error.
  std::string message_;
  std::shared_ptr<const Error> inner_;
};

}  // namespace sdk::rpc

#endif  // ADDRIX_SDK_RPC_ERROR_H_
