#ifndef ADDRIX_SDK_SCHEMA_FILES_H_
#define ADDRIX_SDK_SCHEMA_FILES_H_

#include <string>
#include <vector>

namespace sdk {

// Paths (under schemas/) of every schema file compiled into the program,
// as registered in the generated descriptor pool ("common/users.proto").
const std::vector<std::string>& SchemaFiles();

}  // namespace sdk

#endif  // ADDRIX_SDK_SCHEMA_FILES_H_
