#ifndef ADDRIX_UTIL_STATUS_OR_H_
#define ADDRIX_UTIL_STATUS_OR_H_

#include <optional>
#include <stdexcept>
#include <utility>

#include "util/status.h"

namespace util {

// A value, or the Status that prevented it.
// Invariant: ok() exactly when a value is held; status() is then OK.
template <class T>
class [[nodiscard]] StatusOr {
 public:
  // Implicit on purpose, so functions can `return value;` or `return status;`.
  StatusOr(T value) : value_(std::move(value)) {}  // NOLINT
  StatusOr(Status status) : status_(std::move(status)) {  // NOLINT
    // An ok status without a value would break the invariant.
    if (status_.ok()) status_ = Status::Internal("StatusOr built from an ok status without a value");
  }

  bool ok() const { return value_.has_value(); }
  const Status& status() const { return status_; }

  // Reading the value of a failed StatusOr is a programming error.
  T& value() & { return Checked(); }
  const T& value() const& { return const_cast<StatusOr*>(this)->Checked(); }
  T&& value() && { return std::move(Checked()); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  T& Checked() {
    if (!value_) throw std::logic_error("value of a failed StatusOr: " + status_.ToString());
    return *value_;
  }

  Status status_;
  std::optional<T> value_;
};

}  // namespace util

#endif  // ADDRIX_UTIL_STATUS_OR_H_
