#ifndef ADDRIX_TOOLS_DB_DATABASE_H_
#define ADDRIX_TOOLS_DB_DATABASE_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tools/db/sql_log.h"
#include "util/status.h"
#include "tools/db/value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace db {

using util::Status;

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

 private:
  sqlite3_stmt* stmt_;
};

using RowFn = std::function<void(const Row&)>;

// Runs statements: the database itself (each statement on a pooled
// connection) or one open transaction.
class Executor {
 public:
  virtual ~Executor() = default;
  virtual Status Exec(const Sql& sql, int64_t* rows_affected = nullptr, int64_t* last_id = nullptr) = 0;
  virtual Status Query(const Sql& sql, const RowFn& on_row) = 0;
};

// The service's database file. Safe for use from many threads: every
// statement or transaction runs on a connection of its own, taken from a
// pool, so concurrent transactions never share a connection. Writers wait
// for each other through SQLite's busy timeout.
class Database : public Executor {
 public:
  ~Database() override;
  static Status Open(const std::string& path, bool debug, std::unique_ptr<Database>* out);

  Status Exec(const Sql& sql, int64_t* rows_affected = nullptr, int64_t* last_id = nullptr) override;
  Status Query(const Sql& sql, const RowFn& on_row) override;

  // Runs `fn` inside one write transaction: committed when it returns ok,
  // rolled back (with nothing left behind) otherwise.
  Status Transaction(const std::function<Status(Executor&)>& fn);

  const SqlLog& log() const { return log_; }

 private:
  class Lease;
  Database(std::string path, bool debug) : path_(std::move(path)), log_(debug) {}
  Status OpenConnection(sqlite3** out);
  Status Acquire(sqlite3** out);
  void Release(sqlite3* conn);

  const std::string path_;
  const SqlLog log_;
  std::mutex mu_;
  std::vector<sqlite3*> idle_;  // guarded by mu_
};

// Runs one statement on one connection, with the SQL log.
Status RunStatement(sqlite3* conn, const SqlLog& log, const Sql& sql, const RowFn* on_row,
                    int64_t* rows_affected, int64_t* last_id);

}  // namespace db

#endif  // ADDRIX_TOOLS_DB_DATABASE_H_
