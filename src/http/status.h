#ifndef ADDRIX_HTTP_STATUS_H_
#define ADDRIX_HTTP_STATUS_H_

#include <string>
#include <utility>

namespace http {

// The outcome of an operation that can fail for expected reasons (a request
// body that is not JSON, an address that cannot be bound): ok, or an error
// with its text.
class [[nodiscard]] Status {
 public:
  Status() = default;
  static Status Error(std::string message) { return Status(std::move(message)); }

  bool ok() const { return !failed_; }
  // Empty when ok().
  const std::string& error() const { return message_; }

 private:
  explicit Status(std::string message) : failed_(true), message_(std::move(message)) {}

  bool failed_ = false;
  std::string message_;
};

}  // namespace http

#endif  // ADDRIX_HTTP_STATUS_H_
