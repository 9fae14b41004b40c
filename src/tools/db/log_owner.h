#ifndef ADDRIX_TOOLS_DB_LOG_OWNER_H_
#define ADDRIX_TOOLS_DB_LOG_OWNER_H_

#include <optional>
#include <string>

#include "tools/db/held_file.h"
#include "util/status.h"

namespace db {

// Which database file a write-ahead log belongs to.
//
// SQLite pairs a file with the log at "<file>-wal" by name alone. A file
// that leaves its path while its log is there (moved away, or replaced by
// a copy), and a crash before the service has set that log aside, would
// leave the log for the next start to read into whatever file is at the
// path then, or to delete beside a new, empty one. So the service records
// which file (device and inode) the log at the path belongs to, beside it
// in "<file>-wal.owner", before that file's first write, and every open
// claims the log at the path for its file (ClaimLog).
//
// A record is written in full and made durable under another name, then
// renamed over the last one: a crash leaves the old record or the new one.

struct LogOwner {
  FileId id;          // {0, 0} when the record cannot be read: no file's
  std::string where;  // the file's path when it was recorded (may be empty)
};

// The owner recorded in `record`; none when there is no record.
std::optional<LogOwner> ReadLogOwner(const std::string& record);

// Records `owner` in `record`, durably.
util::Status WriteLogOwner(const std::string& record, const LogOwner& owner);

// Makes the log at `db_path`-wal the file `file`'s, before `file` (the
// file at `db_path`, opened but not read yet) reads or writes anything. A
// log there that belongs to another file, or whose owner is unknown, is
// never read into `file`:
// - put beside its owner as "<owner>-wal" when the owner is in the same
//   folder under another name (SQLite reads it into that file when that file
//   is next opened);
// - otherwise set aside (set_aside_log.h), with the owner recorded beside it.
// Either is logged, and the index at the path goes with it. Then `file` is
// recorded as the owner. A log with no record at all was left by something
// other than this service (an earlier version, the sqlite3 shell) and is
// taken as the file's own, as SQLite takes it.
//
// An error, with nothing read, when the log cannot leave the path or the
// record cannot be written.
util::Status ClaimLog(const std::string& db_path, FileId file);

}  // namespace db

#endif  // ADDRIX_TOOLS_DB_LOG_OWNER_H_
