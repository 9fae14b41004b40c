#ifndef ADDRIX_TOOLS_DB_FOLDER_H_
#define ADDRIX_TOOLS_DB_FOLDER_H_

#include <string>

#include "util/status.h"

namespace db {

// Creates `dir` with its missing parents, mode 0755 less the umask (a folder
// the service user can enter). The error names the folder that could not be
// made: "mkdir <path>: <reason>".
util::Status MakeFolder(const std::string& dir);

}  // namespace db

#endif  // ADDRIX_TOOLS_DB_FOLDER_H_
