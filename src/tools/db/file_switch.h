#ifndef ADDRIX_TOOLS_DB_FILE_SWITCH_H_
#define ADDRIX_TOOLS_DB_FILE_SWITCH_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "tools/db/checkpointer.h"
#include "tools/db/held_file.h"
#include "tools/db/path_watch.h"
#include "tools/db/pool.h"
#include "tools/db/write_gate.h"
#include "util/status.h"

struct sqlite3;

namespace db {

// How the database follows the file at its path: every connection to the
// database file opens here, and the switch owns what follows the file (the
// checkpointer, whose connection is the current file's, and the path watch).
//
// The database is the file at the path. Its user may move it away, remove
// it (or its folder), or put another file in its place while the service
// runs, at rest or busy. SQLite goes on with the file it has open, and finds
// a file's log and index by path. So:
// - A file that left is noticed at once by the path watch; otherwise by the
//   next connection taken (each is checked against the path, Moved) or the
//   next write (checked after its commit, and then failed); the database
//   then calls Switch.
// - The file that left takes its log and index off the path before anything
//   opens the path again: the log is renamed aside in one step
//   (set_aside_log.h), so that a kill at any moment leaves the path with no
//   log of that file, and the index is removed. Then the log is copied back
//   into its file, wherever that now is, through the file's spare
//   connection, and removed: a file moved away keeps every write
//   acknowledged into it. A log that cannot all be copied back at once (a
//   reader of that file keeps it) is tried again, kept and named until it is.
//   A removed file's log is removed with it.
// - The next file is opened when next needed: the file at the path as it is
//   (with the migration run), or a new one, its folder too, where there is
//   none; a new one only once come_back_wait has passed since a file moved
//   away, which may come back (then it is the same file, opened again).
// - A file that left is opened again only once none of its connections is
//   open in the process (OpenHere): SQLite shares one log index among a
//   process's connections to one inode, whatever the path, and theirs is
//   paired with the log set aside.
// - Before a file opened reads anything, the log at the path is claimed for
//   it (log_owner.h): a log there that belongs to another file (one that left
//   just before a crash) is put beside that file or set aside, never read
//   into this one; and this file is recorded, durably, as the log's owner.
// - A connection opens, and finds its log, only while no switch runs (a
//   shared lock that a switch takes exclusively) and only when the file it
//   opened is the current one, checked before it reads.
//
// Invariants:
// - While file_ is set, file_->held is the file that its connections have
//   open, the log and index at the path (file_->wal, file_->shm) are its
//   own, and the owner record names it. Its connections are of the pool's
//   generation; a switch starts the next one, so no connection of a file
//   that left is pooled again.
// - No connection removes the log or index at the path when it closes
//   (SQLite finds them by path, so they may be another file's by then), but
//   the last one Close closes while its file is still at the path.
// - No file in gone_ is opened while the process has it open.
// - A set-aside log is removed only once all of it is copied back, and never
//   overwritten.
//
// Lock order: a writer's pass of the write gate (a write that finds its file
// gone switches inside it), then switch_mu_, then left_mu_, then the pool's,
// the checkpointer's and the watch's own. The watch's thread takes
// switch_mu_ (OnPathChange), so the watch is stopped with neither held.
class FileSwitch {
 public:
  // Prepares a file just opened on `conn` (journal mode, migration), before
  // anything else uses it.
  using PrepareFn = std::function<util::Status(sqlite3* conn)>;

  // Nothing opens until Open. `pool` holds the current file's idle
  // connections; `gate` is the database's write gate.
  FileSwitch(std::string path, std::chrono::milliseconds come_back_wait, const LogBounds& log, WriteGate& gate,
             ConnectionPool& pool, PrepareFn prepare);
  FileSwitch(const FileSwitch&) = delete;
  FileSwitch& operator=(const FileSwitch&) = delete;

  // Makes the file at the path current (the folder and file made where
  // missing), names the logs set aside by an earlier run, and starts the
  // watch and the checkpointer. On failure every connection is closed and
  // the files are as SQLite left them.
  util::Status Open();
  // A new connection of the current file, with its log open, and the pool
  // generation it belongs to; `*gone` when the path holds no current file
  // (the caller switches).
  util::Status Connect(sqlite3** out, uint64_t* generation, bool* gone);
  // Goes on with the file at the path when the current one left. `old` (may
  // be null) is an idle connection, closed.
  util::Status Switch(sqlite3* old);
  // Stops the watch and closes every connection, once nothing uses them.
  // The log is copied back into the file and removed with the index; an
  // error when it could not be (it stays beside the file), when the log of
  // a file that left cannot leave the path, or when a set-aside log is kept.
  util::Status Close();

  // Whether `conn`'s file is no longer the file at its path.
  static bool Moved(sqlite3* conn);

 private:
  // The file in use, as it was when it was opened.
  struct CurrentFile {
    HeldFile held;                   // the database file itself
    std::optional<FileId> wal, shm;  // its log and index at the path
    // Used only with switch_mu_ held exclusively, or once the file left:
    // copies the log back when the file leaves, and is the last to close.
    sqlite3* spare = nullptr;
    // The spare or the checkpointer's connection opened read-only (the
    // file could not be written then): both are opened again until neither is.
    bool read_only = false;
  };
  // A file that left, whose log is set aside and not all copied back yet.
  struct LeftFile {
    sqlite3* conn;      // a connection of that file, used with left_mu_ held
    std::string aside;  // its log
    std::optional<FileId> aside_id;
  };

  // Opens a connection to the file at path_; only `create` makes a missing
  // file (a pool connection must not start an empty, unmigrated one).
  util::Status OpenConnection(bool create, sqlite3** out);
  // Starts and ends a read on `conn`: SQLite opens the file's log and index
  // by path at a connection's first read and keeps them open from then on.
  static util::Status OpenLog(sqlite3* conn);
  // Connect with switch_mu_ held.
  util::Status ConnectLocked(sqlite3** out, bool* gone);
  // Makes the file at path_ current; switch_mu_ held exclusively, no
  // current file.
  util::Status OpenCurrent();
  // Ends the current file, which left the path: takes its log and index off
  // the path and copies the log back into it; logs what became of it.
  // switch_mu_ held exclusively. Fails, the file still current, when its
  // log cannot leave the path.
  util::Status LeaveCurrent();
  // The path watch: notices a file that left without a request; then tries
  // again to open the file's own connections writable and to copy back the
  // logs kept. The pause until it wants to run again.
  std::chrono::milliseconds OnPathChange();
  // Opens the spare and the checkpointer's connection again while either is
  // read-only; false while they stay so. switch_mu_ held exclusively.
  bool ReopenReadOnly();
  // Copies back the kept logs that can be now; true when none is kept.
  // left_mu_ held.
  bool CopyBackLeftFiles(int wait_ms);
  // Names each log set aside by an earlier run that is still there.
  void ReportSetAsideLogs() const;

  const std::string path_;
  const std::chrono::milliseconds come_back_wait_;
  const int64_t log_limit_bytes_;
  ConnectionPool& pool_;
  const PrepareFn prepare_;
  std::unique_ptr<Checkpointer> checkpointer_;  // made before any connection opens
  // Held shared while a connection opens and finds its log, exclusively by
  // a switch: no connection ever pairs a file with another file's log.
  std::shared_mutex switch_mu_;
  std::optional<CurrentFile> file_;  // guarded by switch_mu_: none between two files
  // Guarded by switch_mu_: the files that left with a name and may come
  // back (few: one a switch), and when the last left with nothing in its
  // place (none once a file is current).
  std::vector<FileId> gone_;
  std::optional<std::chrono::steady_clock::time_point> moved_away_at_;
  std::mutex left_mu_;
  std::vector<LeftFile> left_;                // guarded by left_mu_
  std::chrono::milliseconds retry_pause_{0};  // guarded by left_mu_: before the next try
  std::unique_ptr<PathWatch> watch_;          // last, stopped first: it uses all of the above
};

}  // namespace db

#endif  // ADDRIX_TOOLS_DB_FILE_SWITCH_H_
