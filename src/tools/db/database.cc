#include "tools/db/database.h"

#include <sqlite3.h>

#include <chrono>

namespace db {

int Row::ColumnCount() const { return sqlite3_column_count(stmt_); }

std::string_view Row::ColumnName(int i) const {
  const char* n = sqlite3_column_name(stmt_, i);
  return n ? std::string_view(n) : std::string_view();
}

int Row::ColumnIndex(std::string_view name) const {
  int n = ColumnCount();
  for (int i = 0; i < n; ++i) {
    if (ColumnName(i) == name) return i;
  }
  return -1;
}

bool Row::IsNull(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }

bool Row::IsText(int i) const {
  int t = sqlite3_column_type(stmt_, i);
  return t == SQLITE_TEXT || t == SQLITE_BLOB;
}

int64_t Row::Int(int i) const { return sqlite3_column_int64(stmt_, i); }

std::string Row::Text(int i) const {
  const unsigned char* p = sqlite3_column_text(stmt_, i);
  int n = sqlite3_column_bytes(stmt_, i);
  return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
}

Status RunStatement(sqlite3* conn, const SqlLog& log, const Sql& sql, const RowFn* on_row,
                    int64_t* rows_affected, int64_t* last_id) {
  auto start = std::chrono::steady_clock::now();
  sqlite3_stmt* stmt = nullptr;
  std::string error;
  int64_t rows = 0;
  int rc = sqlite3_prepare_v2(conn, sql.text.c_str(), static_cast<int>(sql.text.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    error = sqlite3_errmsg(conn);
  } else {
    for (size_t i = 0; i < sql.args.size() && rc == SQLITE_OK; ++i) {
      int idx = static_cast<int>(i) + 1;
      const Value& v = sql.args[i];
      if (std::holds_alternative<std::nullptr_t>(v)) rc = sqlite3_bind_null(stmt, idx);
      else if (auto* n = std::get_if<int64_t>(&v)) rc = sqlite3_bind_int64(stmt, idx, *n);
      else if (auto* d = std::get_if<double>(&v)) rc = sqlite3_bind_double(stmt, idx, *d);
      else {
        const std::string& s = std::get<std::string>(v);
        rc = sqlite3_bind_text(stmt, idx, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
      }
    }
    if (rc != SQLITE_OK) error = sqlite3_errmsg(conn);
    while (error.empty()) {
      rc = sqlite3_step(stmt);
      if (rc == SQLITE_ROW) {
        ++rows;
        if (on_row) (*on_row)(Row(stmt));
      } else if (rc == SQLITE_DONE) {
        break;
      } else {
        error = sqlite3_errmsg(conn);
      }
    }
  }
  sqlite3_finalize(stmt);
  if (error.empty() && !on_row) rows = sqlite3_changes64(conn);
  if (error.empty() && rows_affected) *rows_affected = rows;
  if (error.empty() && last_id) *last_id = sqlite3_last_insert_rowid(conn);
  log.Statement(sql, std::chrono::steady_clock::now() - start, rows, error);
  return error.empty() ? Status() : Status::Error(error);
}

// A pooled connection for the length of one statement or transaction.
class Database::Lease {
 public:
  explicit Lease(Database* db) : db_(db) { status_ = db_->Acquire(&conn_); }
  ~Lease() {
    if (conn_) db_->Release(conn_);
  }
  const Status& status() const { return status_; }
  sqlite3* conn() const { return conn_; }

 private:
  Database* db_;
  sqlite3* conn_ = nullptr;
  Status status_;
};

// A transaction's statements all run on the transaction's connection.
class TxExecutor : public Executor {
 public:
  TxExecutor(sqlite3* conn, const SqlLog& log) : conn_(conn), log_(log) {}
  Status Exec(const Sql& sql, int64_t* rows_affected, int64_t* last_id) override {
    return RunStatement(conn_, log_, sql, nullptr, rows_affected, last_id);
  }
  Status Query(const Sql& sql, const RowFn& on_row) override {
    return RunStatement(conn_, log_, sql, &on_row, nullptr, nullptr);
  }

 private:
  sqlite3* conn_;
  const SqlLog& log_;
};

Database::~Database() {
  for (sqlite3* c : idle_) sqlite3_close_v2(c);
}

Status Database::Open(const std::string& path, bool debug, std::unique_ptr<Database>* out) {
  std::unique_ptr<Database> d(new Database(path, debug));
  sqlite3* conn = nullptr;
  Status s = d->OpenConnection(&conn);
  if (!s.ok()) return s;
  // WAL lets readers go on while one writer commits.
  s = RunStatement(conn, d->log_, Sql{"PRAGMA journal_mode=WAL", {}}, nullptr, nullptr, nullptr);
  if (!s.ok()) {
    sqlite3_close_v2(conn);
    return s;
  }
  d->Release(conn);
  *out = std::move(d);
  return Status();
}

Status Database::OpenConnection(sqlite3** out) {
  sqlite3* conn = nullptr;
  int rc = sqlite3_open_v2(path_.c_str(), &conn,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = conn ? sqlite3_errmsg(conn) : sqlite3_errstr(rc);
    sqlite3_close_v2(conn);
    return Status::Error(msg);
  }
  sqlite3_busy_timeout(conn, 30000);
  *out = conn;
  return Status();
}

Status Database::Acquire(sqlite3** out) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!idle_.empty()) {
      *out = idle_.back();
      idle_.pop_back();
      return Status();
    }
  }
  return OpenConnection(out);
}

void Database::Release(sqlite3* conn) {
  std::lock_guard<std::mutex> lock(mu_);
  idle_.push_back(conn);
}

Status Database::Exec(const Sql& sql, int64_t* rows_affected, int64_t* last_id) {
  Lease lease(this);
  if (!lease.status().ok()) return lease.status();
  return RunStatement(lease.conn(), log_, sql, nullptr, rows_affected, last_id);
}

Status Database::Query(const Sql& sql, const RowFn& on_row) {
  Lease lease(this);
  if (!lease.status().ok()) return lease.status();
  return RunStatement(lease.conn(), log_, sql, &on_row, nullptr, nullptr);
}

Status Database::Transaction(const std::function<Status(Executor&)>& fn) {
  Lease lease(this);
  if (!lease.status().ok()) return lease.status();
  TxExecutor tx(lease.conn(), log_);
  // IMMEDIATE takes the write lock up front, so two transactions never
  // deadlock upgrading from a read lock.
  Status s = tx.Exec(Sql{"BEGIN IMMEDIATE", {}}, nullptr, nullptr);
  if (!s.ok()) return s;
  s = fn(tx);
  if (s.ok()) {
    s = tx.Exec(Sql{"COMMIT", {}}, nullptr, nullptr);
    if (s.ok()) return s;
  }
  tx.Exec(Sql{"ROLLBACK", {}}, nullptr, nullptr);
  return s;
}

}  // namespace db
