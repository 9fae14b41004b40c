#ifndef ADDRIX_TOOLS_DB_DATABASE_H_
#define ADDRIX_TOOLS_DB_DATABASE_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/db/checkpointer.h"
#include "tools/db/file_switch.h"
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
// remove or replace with another while it is open (FileSwitch says how the
// database follows, file_switch.h). A write that may have gone into a file
// no longer at the path fails.
//
// A connection that SQLite opened read-only (it does so when the file cannot
// be opened for writing) or whose write was refused as read-only is closed
// after use, not pooled, so that writes work again once the file is
// writable.
//
// Invariant: a connection in the pool is outside any transaction, can
// write, and belongs to the current file (the pool's generation).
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
  Database(std::string path, DatabaseOptions options);
  // Prepares the file `conn` opened (WAL, init): the switch's PrepareFn.
  util::Status PrepareFile(sqlite3* conn);
  // A connection of the current file, checked against the path.
  util::Status Acquire(Conn* out);
  void Release(Conn conn);
  // `committed`, the outcome of a write on `conn`, unless the write went
  // into a file that is no longer at the path: then an error, and the
  // database switches to the file at the path.
  util::Status CheckedWrite(Conn& conn, util::Status committed);

  const std::string path_;
  const DatabaseOptions options_;
  const SqlLog log_;
  WriteGate gate_;
  // Every connection opens through the switch. The pool after it: its
  // connections close before the switch's own.
  FileSwitch switch_;
  ConnectionPool pool_;
  bool closed_ = false;
};

}  // namespace db

#endif  // ADDRIX_TOOLS_DB_DATABASE_H_
