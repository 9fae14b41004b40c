#ifndef ADDRIX_TOOLS_DB_SET_ASIDE_LOG_H_
#define ADDRIX_TOOLS_DB_SET_ASIDE_LOG_H_

#include <string>
#include <vector>

#include "util/status_or.h"

namespace db {

// The write-ahead log of a database file that left its path is renamed
// aside, "<path>-wal.set-aside-<unix seconds>" (with "-<n>" added when that
// name is taken), so that no other file at the path is ever read through
// it. Such a log may hold writes that are not in its file yet. Beside it,
// "<its name>.owner" (log_owner.h) names the file it belongs to, when known.

// Renames the log `wal` aside, never over another file; the name it now
// has. One step, where the file system can rename without replacing;
// elsewhere a second name is made, then the first removed, and a kill
// between the two leaves the log at the path too, where the owner record
// keeps it from being read into another file.
util::StatusOr<std::string> SetAsideLog(const std::string& wal);

// The logs set aside from files that were at `db_path`, oldest first
// (without their owner records).
std::vector<std::string> SetAsideLogsOf(const std::string& db_path);

// What a set-aside log holds, for a person: "<n> pages (<size>) written to
// the database file now at <path>" where its owner is known and found,
// else "... to a database file that left <db_path> at <time>" (and its
// inode, where known).
std::string DescribeSetAsideLog(const std::string& aside, const std::string& db_path);

}  // namespace db

#endif  // ADDRIX_TOOLS_DB_SET_ASIDE_LOG_H_
