#ifndef ADDRIX_HTTP_LISTEN_ADDRESS_H_
#define ADDRIX_HTTP_LISTEN_ADDRESS_H_

#include <string>

#include "util/status.h"

namespace http {

// A listen address in Go's notation: ":6002" (every interface),
// "host:6002", "[::1]:6002". Port 0 (or none: "host:") asks the system for a free port.
struct ListenAddress {
  std::string host;  // empty for every interface
  int port = 0;
};

util::Status ParseListenAddress(const std::string& text, ListenAddress* out);

}  // namespace http

#endif  // ADDRIX_HTTP_LISTEN_ADDRESS_H_
