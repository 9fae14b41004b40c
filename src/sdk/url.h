#ifndef ADDRIX_SDK_URL_H_
#define ADDRIX_SDK_URL_H_

#include <string>
#include <string_view>

#include "sdk/rpc/error.h"

namespace sdk {

struct HostResult {
  std::string host;  // "host" or "host:port" as the URL writes it; may be empty
  rpc::Error err;
};

// The host part of a URL, with its port when the URL has one, parsed by the
// rules of Go's net/url: "https://127.0.0.1:8443/api?x=1" gives
// "127.0.0.1:8443"; "[::1]:9" stays bracketed; scheme, user info, path,
// query and fragment play no part; a URL without "//" has no host. Errors
// read as Go's: `parse "<url>": <reason>`.
HostResult URLHost(std::string_view url);

}  // namespace sdk

#endif  // ADDRIX_SDK_URL_H_
