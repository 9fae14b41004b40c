#ifndef ADDRIX_SERVICES_HISTORY_PAGINATOR_RESULT_H_
#define ADDRIX_SERVICES_HISTORY_PAGINATOR_RESULT_H_

#include <optional>
#include <string>
#include <utility>

namespace paginator {

// Either a value or the reason it could not be produced. Used for client
// input that is expected to be wrong now and then (a bad filter, an unknown
// sort column), so callers decide how to answer instead of catching.
template <typename T>
class [[nodiscard]] Result {
 public:
  static Result Ok(T value) {
    Result r;
    r.value_ = std::move(value);
    return r;
  }
  static Result Error(std::string message) {
    Result r;
    r.error_ = std::move(message);
    return r;
  }

  bool ok() const { return value_.has_value(); }
  // Only valid when ok().
  const T& value() const& { return *value_; }
  T& value() & { return *value_; }
  T&& value() && { return std::move(*value_); }
  // Empty when ok().
  const std::string& error() const { return error_; }

 private:
  Result() = default;
  std::optional<T> value_;
  std::string error_;
};

}  // namespace paginator

#endif  // ADDRIX_SERVICES_HISTORY_PAGINATOR_RESULT_H_
