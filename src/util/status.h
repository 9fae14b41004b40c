#ifndef ADDRIX_UTIL_STATUS_H_
#define ADDRIX_UTIL_STATUS_H_

#include <string>
#include <string_view>
#include <utility>

namespace util {

// The outcome of an operation that can fail for an expected reason (bad
// input, a missing record, a peer that does not answer): ok, or a code with
// a message. Programming errors throw instead.
//
// Invariant: ok() exactly when code() == kOk, and then message() is empty.
class [[nodiscard]] Status {
 public:
  enum class Code {
    kOk = 0,
    kNotFound,
    kInvalidArgument,      // the caller's input is wrong
    kPermissionDenied,     // the caller may not do this
    kResourceExhausted,    // the input is over a size limit
    kDeadlineExceeded,     // a peer did not answer in time
    kUnavailable,          // a peer cannot be reached
    kUnimplemented,        // a kind of input the service does not handle
    kInternal,             // anything else: database, file system, peer errors
  };

  Status() = default;

  static Status OK() { return Status(); }
  static Status NotFound(std::string msg) { return Status(Code::kNotFound, std::move(msg)); }
  static Status InvalidArgument(std::string msg) { return Status(Code::kInvalidArgument, std::move(msg)); }
  static Status PermissionDenied(std::string msg) { return Status(Code::kPermissionDenied, std::move(msg)); }
  static Status ResourceExhausted(std::string msg) { return Status(Code::kResourceExhausted, std::move(msg)); }
  static Status DeadlineExceeded(std::string msg) { return Status(Code::kDeadlineExceeded, std::move(msg)); }
  static Status Unavailable(std::string msg) { return Status(Code::kUnavailable, std::move(msg)); }
  static Status Unimplemented(std::string msg) { return Status(Code::kUnimplemented, std::move(msg)); }
  static Status Internal(std::string msg) { return Status(Code::kInternal, std::move(msg)); }
  // A failure with no more specific code.
  static Status Error(std::string msg) { return Internal(std::move(msg)); }

  bool ok() const { return code_ == Code::kOk; }
  Code code() const { return code_; }
  const std::string& message() const { return message_; }

  bool IsNotFound() const { return code_ == Code::kNotFound; }
  bool IsInvalidArgument() const { return code_ == Code::kInvalidArgument; }
  bool IsDeadlineExceeded() const { return code_ == Code::kDeadlineExceeded; }

  // "OK", or the code's name and the message, for logs and test failures.
  std::string ToString() const;

  friend bool operator==(const Status& a, const Status& b) {
    return a.code_ == b.code_ && a.message_ == b.message_;
  }

 private:
  // A kOk code with a message would break the invariant; it becomes kInternal.
  Status(Code code, std::string msg)
      : code_(code == Code::kOk ? Code::kInternal : code), message_(std::move(msg)) {}

  Code code_ = Code::kOk;
  std::string message_;
};

std::string_view CodeName(Status::Code code);

inline std::string Status::ToString() const {
  if (ok()) return "OK";
  std::string out(CodeName(code_));
  out += ": ";
  out += message_;
  return out;
}

inline std::string_view CodeName(Status::Code code) {
  switch (code) {
    case Status::Code::kOk: return "OK";
    case Status::Code::kNotFound: return "NotFound";
    case Status::Code::kInvalidArgument: return "InvalidArgument";
    case Status::Code::kPermissionDenied: return "PermissionDenied";
    case Status::Code::kResourceExhausted: return "ResourceExhausted";
    case Status::Code::kDeadlineExceeded: return "DeadlineExceeded";
    case Status::Code::kUnavailable: return "Unavailable";
    case Status::Code::kUnimplemented: return "Unimplemented";
    case Status::Code::kInternal: return "Internal";
  }
  return "Unknown";
}

}  // namespace util

#endif  // ADDRIX_UTIL_STATUS_H_
