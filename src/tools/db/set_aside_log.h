#ifndef ADDRIX_TOOLS_DB_SET_ASIDE_LOG_H_
#define ADDRIX_TOOLS_DB_SET_ASIDE_LOG_H_

#include <string>
#include <vector>

#include "util/status_or.h"

namespace db {

// The write-ahead log of a database file that left its path is renamed
// aside, "<path>-wal.set-aside-<unix seconds>" (with "-<n>" added when that
// name is taken), so that no other file at the path is ever read through
// it. Such a log may hold writes that are not in its file yet.

// Renames the log `wal` aside in one step, never over another file; the
// name it now has.
util::StatusOr<std::string> SetAsideLog(const std::string& wal);

// The logs set aside from files that were at `db_path`, oldest first.
std::vector<std::string> SetAsideLogsOf(const std::string& db_path);

// What a set-aside log holds, for a person: "<n> pages (<size>) written to
// a database file that left <db_path> at <time>".
std::string DescribeSetAsideLog(const std::string& aside, const std::string& db_path);

}  // namespace db

#endif  // ADDRIX_TOOLS_DB_SET_ASIDE_LOG_H_
