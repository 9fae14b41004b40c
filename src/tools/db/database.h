#ifndef ADDRIX_TOOLS_DB_DATABASE_H_
#define ADDRIX_TOOLS_DB_DATABASE_H_

#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tools/db/checkpointer.h"
#include "tools/db/pool.h"
#include "tools/db/sql_log.h"
#include "tools/db/write_gate.h"
#include "tools/db/value.h"
#include "util/status.h"
#include "util/status_or.h"

struct sqlite3;
struct sqlite3_stmt;

namespace db {

// The current row of a query, read by column name or index.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}
  int ColumnCount() const;
  std::string_view ColumnName(int i) const;
  int ColumnIndex(std::string_view name) const;  // -1 when the row has no such column
  bool IsNull(int i) const;
  bool IsText(int i) const;   // text or blob
  int64_t Int(int i) const;
  std::string Text(int i) const;
  // The column's text without a copy (empty for NULL). Valid until the next
  // row or until the column is read in another form.
  std::string_view TextView(int i) const;

 private:
  sqlite3_stmt* stmt_;
};

using RowFn = std::function<void(const Row&)>;

// A statement prepared once and run again with new values, on the
// connection of the executor that prepared it. It must not outlive that
// executor: a transaction's statements die with its body.
class Statement {
 public:
  virtual ~Statement() = default;
  // Binds `args` to the placeholders in order and runs the statement to its
  // end; `on_row` sees every row.
  virtual util::Status Query(const std::vector<Value>& args, const RowFn& on_row) = 0;
};

// Runs statements: the database itself (each statement on a pooled
// connection) or one open transaction.
class Executor {
 public:
  virtual ~Executor() = default;
  virtual util::Status Exec(const Sql& sql, int64_t* rows_affected = nullptr, int64_t* last_id = nullptr) = 0;
  virtual util::Status Query(const Sql& sql, const RowFn& on_row) = 0;
  virtual util::StatusOr<std::unique_ptr<Statement>> Prepare(const std::string& text) = 0;
};

using InitFn = std::function<util::Status(Executor&)>;

// How a database is opened.
struct DatabaseOptions {
  bool debug = false;  // the SQL log shows every statement with its values
  // Run on a database file when it is opened, and again on the file at the
  // path when the one open was removed or replaced (the migration).
  InitFn init;
  LogBounds log;
  PoolBounds pool;
};

// The service's database file. Safe for use from many threads: every
// statement or transaction runs on a connection of its own, taken from a
// pool, so concurrent transactions never share a connection. Writers wait
// for each other through SQLite's busy timeout. Every write passes the write
// gate (see WriteGate).
//
// The write-ahead log is copied back into the file by a thread of the
// database's own (see Checkpointer), so that no commit waits for the copy.
//
// The file is the one at the path. SQLite goes on writing into a file that
// was removed (its folder deleted) or replaced while open, and what it
// writes there is gone at the next start. So every connection is checked
// against the path when it is taken, and every write again after it
// commits: a write that may have gone into a file no longer at the path
// fails, one line is logged, and the database switches to the file at the
// path (a new one when there is none: folder made again), runs `init` on it
// and uses it from then on. Connections of the old file are closed as they
// come back.
//
// SQLite finds a file's log and shared-memory index by path, so before the
// path is opened again the old file's `-wal` and `-shm` leave it: the log is
// renamed aside (`-wal.set-aside-<time>`) in one step, so that a kill at any
// moment of the switch leaves the path with no log of the old file, then
// copied back into the old file through its connections (a file moved away
// stays whole) and removed once all of it is. A connection is opened, and
// its log found, only while no switch runs and the path holds the current
// file.
//
// A connection that SQLite opened read-only (it does so when the file cannot
// be opened for writing) or whose write was refused as read-only is closed
// after use, not pooled, so that writes work again once the file is
// writable.
//
// Invariants: a connection in the pool is outside any transaction, can
// write, and belongs to the current file (the pool's generation); `file_`
// names that file's database, log and index while it is open.
class Database : public Executor {
 public:
  ~Database() override;
  static util::StatusOr<std::unique_ptr<Database>> Open(const std::string& path, const DatabaseOptions& options);
  static util::StatusOr<std::unique_ptr<Database>> Open(const std::string& path, bool debug) {
    DatabaseOptions options;
    options.debug = debug;
    return Open(path, options);
  }

  util::Status Exec(const Sql& sql, int64_t* rows_affected = nullptr, int64_t* last_id = nullptr) override;
  util::Status Query(const Sql& sql, const RowFn& on_row) override;
  // The statement keeps its connection out of the pool until it is destroyed;
  // each run of a write is one write of its own (gate, commit, check).
  util::StatusOr<std::unique_ptr<Statement>> Prepare(const std::string& text) override;

  // Runs `fn` inside one write transaction: committed when it returns ok,
  // rolled back (with nothing left behind) when it fails or throws.
  util::Status Transaction(const std::function<util::Status(Executor&)>& fn);

 private:
  class Lease;
  class PooledStatement;
  struct Conn {
    sqlite3* db = nullptr;
    uint64_t generation = 0;
    bool refused_write = false;  // a write failed as read-only: not pooled again
  };
  // Which files on disk a database file and its companions are.
  struct FileId {
    uint64_t dev = 0;
    uint64_t ino = 0;
    bool operator==(const FileId&) const = default;
  };
  struct FileIds {
    FileId db;
    std::optional<FileId> wal, shm;  // none when missing as the file was opened
  };

  Database(std::string path, DatabaseOptions options);
  // Opens a connection to the file at path_; only `create` makes a missing
  // file (a pool connection must not start an empty, unmigrated one).
  util::Status OpenConnection(bool create, sqlite3** out);
  // A new connection of the current file, with its log open; `*gone` when
  // the path holds no current file (the caller switches).
  util::Status OpenPooled(Conn* out, bool* gone);
  // A connection of the current file, checked against the path.
  util::Status Acquire(Conn* out);
  void Release(Conn conn);
  // Whether `conn`'s file is no longer the file at path_.
  bool Moved(sqlite3* conn) const;
  // Switches to the file at path_, unless another thread already has since
  // `generation`. `old` (may be null, then closed) is a connection of the
  // file that left, idle, which copies its log back.
  util::Status Renew(uint64_t generation, sqlite3* old);
  // Ends the current file, with switch_mu_ held: takes its log and index
  // away from the path, and closes its idle connections and `old`. Says in
  // `*note` what became of the log. Fails, the file still current, when the
  // log cannot leave the path.
  util::Status SetAsideOldFile(sqlite3* old, std::string* note);
  static std::optional<FileId> IdOf(const std::string& path);
  // The files at path_ now; none when there is no database file.
  std::optional<FileIds> IdsAtPath() const;
  // Opens and prepares the file at path_ (WAL, init) on a new connection,
  // with its log open.
  util::StatusOr<sqlite3*> OpenFile();
  // `committed`, the outcome of a write on `conn`, unless the write went
  // into a file that is no longer at the path (lost at the next start):
  // then an error, and the database switches to the file at the path.
  util::Status CheckedWrite(Conn& conn, util::Status committed);

  const std::string path_;
  const DatabaseOptions options_;
  const SqlLog log_;
  WriteGate gate_;
  std::unique_ptr<Checkpointer> checkpointer_;  // set before the first pool connection opens
  // Held shared while a connection opens and finds its log, exclusively by
  // a switch: no connection ever pairs a file with another file's log.
  std::shared_mutex switch_mu_;
  std::optional<FileIds> file_;  // guarded by switch_mu_: the current file, none between two
  ConnectionPool pool_;          // after checkpointer_: its connections close first
};

}  // namespace db

#endif  // ADDRIX_TOOLS_DB_DATABASE_H_
