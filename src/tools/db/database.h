#ifndef ADDRIX_TOOLS_DB_DATABASE_H_
#define ADDRIX_TOOLS_DB_DATABASE_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tools/db/sql_log.h"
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

// The service's database file. Safe for use from many threads: every
// statement or transaction runs on a connection of its own, taken from a
// pool, so concurrent transactions never share a connection. Writers wait
// for each other through SQLite's busy timeout.
//
// The write-ahead log is copied back into the file (checkpointed) by a
// thread of the database's own, once a commit leaves the log at SQLite's
// usual threshold, so that the transaction whose commit fills the log does
// not wait for it.
//
// Invariant: a connection in the pool is outside any transaction.
class Database : public Executor {
 public:
  ~Database() override;
  static util::StatusOr<std::unique_ptr<Database>> Open(const std::string& path, bool debug);

  util::Status Exec(const Sql& sql, int64_t* rows_affected = nullptr, int64_t* last_id = nullptr) override;
  util::Status Query(const Sql& sql, const RowFn& on_row) override;
  // The statement keeps its connection out of the pool until it is destroyed.
  util::StatusOr<std::unique_ptr<Statement>> Prepare(const std::string& text) override;

  // Runs `fn` inside one write transaction: committed when it returns ok,
  // rolled back (with nothing left behind) when it fails or throws.
  util::Status Transaction(const std::function<util::Status(Executor&)>& fn);

 private:
  class Lease;
  Database(std::string path, bool debug);
  util::Status OpenConnection(sqlite3** out);
  util::Status Acquire(sqlite3** out);
  void Release(sqlite3* conn);

  class Checkpointer;

  const std::string path_;
  const SqlLog log_;
  std::unique_ptr<Checkpointer> checkpointer_;  // set before the first pool connection opens
  std::mutex mu_;
  std::vector<sqlite3*> idle_;  // guarded by mu_
};

}  // namespace db

#endif  // ADDRIX_TOOLS_DB_DATABASE_H_
