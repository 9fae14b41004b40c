#ifndef ADDRIX_SDK_RPC_RESULT_H_
#define ADDRIX_SDK_RPC_RESULT_H_

#include <memory>
#include <utility>

#include "sdk/rpc/error.h"

namespace sdk::rpc {

// A value or the error that prevented it, as Go's (value, error) pair.
// Invariant: exactly one of `value` (non-null) and `err` (failed) is set.
template <class T>
struct Result {
  std::unique_ptr<T> value;
  Error err;

  // Implicit on purpose, so functions can `return reply;` or `return err;`.
  // A null value or an empty error would break the invariant; both become
  // an error, so callers that check ok() never dereference null.
  Result(std::unique_ptr<T> v) : value(std::move(v)) {  // NOLINT
    if (!value) err = Error::New("rpc: missing value");
  }
  Result(Error e) : err(std::move(e)) {  // NOLINT
    if (!err) err = Error::New("rpc: missing error");
  }

  bool ok() const { return !err; }
  T* operator->() const { return value.get(); }
  T& operator*() const { return *value; }
};

}  // namespace sdk::rpc

#endif  // ADDRIX_SDK_RPC_RESULT_H_
