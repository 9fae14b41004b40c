#ifndef ADDRIX_TOOLS_DB_DATABASE_H_
#define ADDRIX_TOOLS_DB_DATABASE_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tools/db/checkpointer.h"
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
  // Run on a database file when it is opened, and again on the new file
  // when the one at the path was removed or replaced (the migration).
  InitFn init;
  LogBounds log;
};

// The service's database file. Safe for use from many threads: every
// statement or transaction runs on a connection of its own, taken from a
// pool, so concurrent transactions never share a connection. Writers wait
// for each other through SQLite's busy timeout.
//
// The write-ahead log is copied back into the file by a thread of the
// database's own (see Checkpointer), so that no commit waits for the copy.
//
// The file is the one at the path. SQLite goes on writing into a file that
// was removed (its folder deleted) or replaced while open, and what it
// writes there is gone at the next start. So every connection is checked
// against the path when it is taken, and every write again after it
// commits: a write that may have gone into a lost file fails, one line is
// logged, and the database goes on in a new file at the path (folder made
// again, `init` run), which is what later statements use. Connections of
// the old file are closed as they come back.
//
// Invariants: a connection in the pool is outside any transaction and
// belongs to the current file (generation_).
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
  // The statement keeps its connection out of the pool until it is destroyed.
  util::StatusOr<std::unique_ptr<Statement>> Prepare(const std::string& text) override;

  // Runs `fn` inside one write transaction: committed when it returns ok,
  // rolled back (with nothing left behind) when it fails or throws.
  util::Status Transaction(const std::function<util::Status(Executor&)>& fn);

 private:
  class Lease;
  struct Conn {
    sqlite3* db = nullptr;
    uint64_t generation = 0;
  };

  Database(std::string path, DatabaseOptions options);
  // Opens a connection to the file at path_; only `create` makes a missing
  // file (a pool connection must not start an empty, unmigrated one).
  util::Status OpenConnection(bool create, sqlite3** out);
  // A connection of the current file, checked against the path.
  util::Status Acquire(Conn* out);
  void Release(Conn conn);
  // Whether `conn`'s file is no longer the file at path_.
  bool Moved(sqlite3* conn) const;
  // Moves on to a new file at path_, unless another thread already has since
  // `generation`.
  util::Status Renew(uint64_t generation);
  // Opens and prepares the file at path_ (WAL, init) on a new connection.
  util::StatusOr<sqlite3*> OpenFile();
  // `committed`, the outcome of a write on `conn`, unless the write went
  // into a file that is no longer at the path (lost at the next start):
  // then an error, and the database moves on to a new file.
  util::Status CheckedWrite(const Conn& conn, util::Status committed);

  const std::string path_;
  const DatabaseOptions options_;
  const SqlLog log_;
  WriteGate gate_;
  std::unique_ptr<Checkpointer> checkpointer_;  // set before the first pool connection opens
  std::mutex renew_mu_;                        // one renewal at a time
  std::mutex mu_;
  uint64_t generation_ = 0;       // guarded by mu_: counts the files the database moved on from
  std::vector<sqlite3*> idle_;    // guarded by mu_
};

}  // namespace db

#endif  // ADDRIX_TOOLS_DB_DATABASE_H_
