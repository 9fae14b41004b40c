#ifndef ADDRIX_SDK_READ_FILE_H_
#define ADDRIX_SDK_READ_FILE_H_

#include <string>

#include "sdk/rpc/error.h"

namespace sdk {

// Reads a whole file into `out`, byte for byte. Errors read as Go's
// ("open /kwoapp/run/certs/app.crt: no such file or directory").
rpc::Error ReadFile(const std::string& path, std::string* out);

}  // namespace sdk

#endif  // ADDRIX_SDK_READ_FILE_H_
