#ifndef ADDRIX_TOOLS_DB_STATUS_H_
#define ADDRIX_TOOLS_DB_STATUS_H_

#include <string>
#include <utility>

namespace db {

// The outcome of a database operation: ok, "record not found", or an error
// with its text.
class Status {
 public:
  Status() = default;
  static Status Error(std::string message) { return Status(Kind::kError, std::move(message)); }
  static Status NotFound() { return Status(Kind::kNotFound, "record not found"); }

  bool ok() const { return kind_ == Kind::kOk; }
  bool IsNotFound() const { return kind_ == Kind::kNotFound; }
  const std::string& message() const { return message_; }

 private:
  enum class Kind { kOk, kNotFound, kError };
  Status(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_ = Kind::kOk;
  std::string message_;
};

}  // namespace db

#endif  // ADDRIX_TOOLS_DB_STATUS_H_
