/*
 * Walks the path from its root down, so that a parent is there before its child; a failure leaves
 * the folders made so far.
 */
#include "tools/db/folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace db {

util::Status MakeFolder(const std::string& dir) {
  std::error_code ec;
  std::filesystem::path cur;
  for (const auto& part : std::filesystem::path(dir)) {
    cur /= part;
    if (cur.empty() || std::filesystem::is_directory(cur, ec)) continue;
    // EEXIST passes, since another process can make the folder after the check above.
    if (mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) {
      return util::Status::Error("mkdir " + cur.string() + ": " + std::strerror(errno));
    }
  }
  return util::Status();
}

}  // namespace db
