#ifndef ADDRIX_SDK_RPC_RESULT_H_
#define ADDRIX_SDK_RPC_RESULT_H_

#include <optional>
#include <utility>

#include "sdk/rpc/error.h"

namespace sdk::rpc {

// A value or the error that prevented it, as Go's (value, error) pair. The
// value is held inline.
// Invariant: exactly one of `value` (engaged) and `err` (failed) is set.
template <class T>
struct Result {
  std::optional<T> value;
  Error err;

  // Implicit on purpose, so functions can `return reply;` or `return err;`.
  // An empty error would break the invariant; it becomes an error, so
  // callers that check ok() never read a missing value.
  Result(T v) : value(std::move(v)) {}  // NOLINT
  Result(Error e) : err(std::move(e)) {  // NOLINT
    if (!err) err = Error::New("rpc: missing error");
  }

  bool ok() const { return !err; }
  T* operator->() { return &*value; }
  const T* operator->() const { return &*value; }
  T& operator*() { return *value; }
  const T& operator*() const { return *value; }
};

}  // namespace sdk::rpc

#endif  // ADDRIX_SDK_RPC_RESULT_H_
