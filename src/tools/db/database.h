#ifndef ADDRIX_TOOLS_DB_DATABASE_H_
#define ADDRIX_TOOLS_DB_DATABASE_H_

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tools/db/checkpointer.h"
#include "tools/db/held_file.h"
#include "tools/db/path_watch.h"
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

// A query read row by row at its reader's pace. It holds its connection,
// and with it the read snapshot the query began in, until it is destroyed:
// keep it no longer than the reading takes.
class Cursor {
 public:
  virtual ~Cursor() = default;
  // Steps to the next row: `*has_row` true with the row in row(), false at
  // the end. An error ends the cursor; later calls repeat it.
  virtual util::Status Next(bool* has_row) = 0;
  // The current row; valid until the next call of Next.
  virtual const Row& row() const = 0;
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
  // How long after the file was moved away (nothing put in its place) no
  // new file is made, with a write meanwhile failing as unavailable: a file
  // moved away and back (`mv data.db x; mv x data.db`) would otherwise
  // replace one that was answered into.
  std::chrono::milliseconds come_back_wait{1000};
};

// The service's database file. Safe for use from many threads: every
// statement or transaction runs on a connection of its own, taken from a
// pool, so concurrent transactions never share a connection. Every write
// passes the write gate (see WriteGate), inside which writes take turns.
//
// The write-ahead log is copied back into the file by a thread of the
// database's own (see Checkpointer), so that no commit waits for the copy;
// once writes have rested a moment it is emptied.
//
// The database is the file at the path, which its user may move away,
// remove or replace with another while it is open (file_switch.cc says how
// the database follows; its invariants are stated there). A write that may
// have gone into a file no longer at the path fails.
//
// A connection that SQLite opened read-only (it does so when the file cannot
// be opened for writing) or whose write was refused as read-only is closed
// after use, not pooled, so that writes work again once the file is
// writable.
//
// Invariants: a connection in the pool is outside any transaction, can
// write, and belongs to the current file (the pool's generation). No
// connection removes the log or index at the path when it closes (SQLite
// finds them by path, so they may be another file's by then), but the
// last one Close closes while its file is still at the path.
class Database : public Executor {
 public:
  ~Database() override;  // Close, when not closed yet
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
  // The read `sql` as a cursor, prepared and bound on a pooled connection.
  // It must not outlive the database.
  util::StatusOr<std::unique_ptr<Cursor>> OpenCursor(Sql sql);

  // Runs `fn` inside one write transaction: committed when it returns ok,
  // rolled back (with nothing left behind) when it fails or throws.
  util::Status Transaction(const std::function<util::Status(Executor&)>& fn);

  // Closes every connection, once nothing uses the database any more. It
  // copies the log back into the file and removes it and the index, so that
  // the file alone is the whole database; an error when the log could not be
  // copied back (a full disk) and stays beside the file, or when a log set
  // aside from a file that left is kept.
  util::Status Close();

 private:
  class Lease;
  class PooledStatement;
  class PooledCursor;
  struct Conn {
    sqlite3* db = nullptr;
    uint64_t generation = 0;
    bool refused_write = false;  // a write failed as read-only: not pooled again
  };
  // The file in use, as it was when it was opened (file_switch.cc).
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

  Database(std::string path, DatabaseOptions options);
  // Opens a connection to the file at path_; only `create` makes a missing
  // file (a pool connection must not start an empty, unmigrated one).
  util::Status OpenConnection(bool create, sqlite3** out);
  // Prepares the file `conn` opened (WAL, init), with its log open.
  util::Status PrepareFile(sqlite3* conn);
  // A connection of the current file, checked against the path.
  util::Status Acquire(Conn* out);
  void Release(Conn conn);
  // Starts and ends a read on `conn`: SQLite opens the file's log and index
  // by path at a connection's first read and keeps them open from then on.
  static util::Status OpenLog(sqlite3* conn);
  // Whether `conn`'s file is no longer the file at path_.
  static bool Moved(sqlite3* conn);
  // `committed`, the outcome of a write on `conn`, unless the write went
  // into a file that is no longer at the path: then an error, and the
  // database switches to the file at the path.
  util::Status CheckedWrite(Conn& conn, util::Status committed);

  // The file switch (file_switch.cc).
  // A new connection of the current file, with its log open; `*gone` when
  // the path holds no current file (the caller switches).
  util::Status OpenCurrentConnection(Conn* out, bool* gone);
  util::Status OpenCurrentConnectionLocked(Conn* out, bool* gone);  // switch_mu_ held
  // Goes on with the file at path_ when the current one left. `old` (may
  // be null) is an idle connection, closed.
  util::Status SwitchFiles(sqlite3* old);
  // Makes the file at path_ current (the folder and file made where
  // missing); switch_mu_ held exclusively, no current file.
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
  const DatabaseOptions options_;
  const SqlLog log_;
  WriteGate gate_;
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
  std::vector<LeftFile> left_;       // guarded by left_mu_
  std::chrono::milliseconds retry_pause_{0};  // guarded by left_mu_: before the next try
  ConnectionPool pool_;              // after checkpointer_: its connections close first
  std::unique_ptr<PathWatch> watch_;  // stopped first: it uses all of the above
  bool closed_ = false;
};

}  // namespace db

#endif  // ADDRIX_TOOLS_DB_DATABASE_H_
