#include "tools/db/database.h"

#include <sqlite3.h>

#include <time.h>

#include <chrono>
#include <utility>

#include <spdlog/spdlog.h>


namespace db {
namespace {

using Clock = std::chrono::steady_clock;

// The monotonic time a cursor's steps are timed on. A backup's cursor steps
// thousands of times, and reading the precise clock twice a step cost more
// than writing some of the row's values; the coarse clock costs a fraction
// of that. The sum of the steps' coarse spans is the time they took as an
// average over where the clock's ticks fall, exact enough for the log's
// 200 ms bound. The debug log, which prints every statement's time, keeps
// the precise clock.
std::chrono::nanoseconds StepClock(bool precise) {
  timespec now{};
  clock_gettime(precise ? CLOCK_MONOTONIC : CLOCK_MONOTONIC_COARSE, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

util::Status Bind(sqlite3* conn, sqlite3_stmt* stmt, const std::vector<Value>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const int idx = static_cast<int>(i) + 1;
    const Value& v = args[i];
    int rc;
    if (std::holds_alternative<std::nullptr_t>(v)) rc = sqlite3_bind_null(stmt, idx);
    else if (auto* n = std::get_if<int64_t>(&v)) rc = sqlite3_bind_int64(stmt, idx, *n);
    else if (auto* d = std::get_if<double>(&v)) rc = sqlite3_bind_double(stmt, idx, *d);
    else {
      // Static: `args` outlives the run, which resets the statement.
      const std::string& s = std::get<std::string>(v);
      rc = sqlite3_bind_text(stmt, idx, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
    }
    if (rc != SQLITE_OK) return util::Status::Error(sqlite3_errmsg(conn));
  }
  return util::Status();
}

// One run of a prepared statement: binds `args`, steps to the end and
// resets, so the statement holds no lock afterwards. `*rows` is what the SQL
// log shows: the rows returned by a statement that returns rows, else the
// rows this run changed (none for BEGIN, COMMIT or a pragma; SQLite's
// sqlite3_changes would repeat the last INSERT's count). A step refused as
// read-only sets `*refused` (when given).
util::Status Run(sqlite3* conn, sqlite3_stmt* stmt, const std::vector<Value>& args, const RowFn* on_row,
                 int64_t* rows, bool* refused) {
  const bool returns_rows = sqlite3_column_count(stmt) > 0;
  const int64_t changes_before = sqlite3_total_changes64(conn);
  int64_t returned = 0;
  util::Status s = Bind(conn, stmt, args);
  while (s.ok()) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      ++returned;
      if (on_row) (*on_row)(Row(stmt));
    } else if (rc == SQLITE_DONE) {
      break;
    } else {
      if ((rc & 0xff) == SQLITE_READONLY && refused) *refused = true;
      s = util::Status::Error(sqlite3_errmsg(conn));
    }
  }
  *rows = returns_rows ? returned : sqlite3_total_changes64(conn) - changes_before;
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);  // no pointer into `args` stays behind
  return s;
}

util::Status Prepare(sqlite3* conn, const std::string& text, sqlite3_stmt** out) {
  if (sqlite3_prepare_v2(conn, text.c_str(), static_cast<int>(text.size()), out, nullptr) == SQLITE_OK) {
    return util::Status();
  }
  return util::Status::Error(sqlite3_errmsg(conn));
}

// Runs one statement on one connection, with the SQL log.
util::Status RunStatement(sqlite3* conn, const SqlLog& log, const Sql& sql, const RowFn* on_row,
                          int64_t* rows_affected, int64_t* last_id, bool* refused = nullptr) {
  const auto start = Clock::now();
  sqlite3_stmt* stmt = nullptr;
  int64_t rows = 0;
  util::Status s = Prepare(conn, sql.text, &stmt);
  if (s.ok()) s = Run(conn, stmt, sql.args, on_row, &rows, refused);
  sqlite3_finalize(stmt);
  if (s.ok() && rows_affected) *rows_affected = rows;
  if (s.ok() && last_id) *last_id = sqlite3_last_insert_rowid(conn);
  log.Statement(sql.text, sql.args, Clock::now() - start, rows, s);
  return s;
}

class PreparedStatement : public Statement {
 public:
  PreparedStatement(sqlite3* conn, const SqlLog& log, std::string text, sqlite3_stmt* stmt, bool* refused)
      : conn_(conn), log_(log), text_(std::move(text)), stmt_(stmt), refused_(refused) {}
  ~PreparedStatement() override { sqlite3_finalize(stmt_); }

  util::Status Query(const std::vector<Value>& args, const RowFn& on_row) override {
    const auto start = Clock::now();
    int64_t rows = 0;
    util::Status s = Run(conn_, stmt_, args, &on_row, &rows, refused_);
    log_.Statement(text_, args, Clock::now() - start, rows, s);
    return s;
  }
  bool writes() const { return !sqlite3_stmt_readonly(stmt_); }

 private:
  sqlite3* const conn_;
  const SqlLog& log_;
  const std::string text_;
  sqlite3_stmt* const stmt_;
  bool* const refused_;
};

// Prepares `text` on `conn`; a failure is logged as the statement's.
util::StatusOr<std::unique_ptr<PreparedStatement>> PrepareStatement(sqlite3* conn, const SqlLog& log,
                                                                    const std::string& text, bool* refused) {
  const auto start = Clock::now();
  sqlite3_stmt* stmt = nullptr;
  util::Status s = Prepare(conn, text, &stmt);
  if (!s.ok()) {
    sqlite3_finalize(stmt);
    log.Statement(text, {}, Clock::now() - start, 0, s);
    return s;
  }
  return std::make_unique<PreparedStatement>(conn, log, text, stmt, refused);
}

// A transaction's statements all run on the transaction's connection.
class TxExecutor : public Executor {
 public:
  // `refused` (may be null) is set when a statement is refused as read-only.
  TxExecutor(sqlite3* conn, const SqlLog& log, bool* refused) : conn_(conn), log_(log), refused_(refused) {}
  util::Status Exec(const Sql& sql, int64_t* rows_affected, int64_t* last_id) override {
    return RunStatement(conn_, log_, sql, nullptr, rows_affected, last_id, refused_);
  }
  util::Status Query(const Sql& sql, const RowFn& on_row) override {
    return RunStatement(conn_, log_, sql, &on_row, nullptr, nullptr, refused_);
  }
  util::StatusOr<std::unique_ptr<Statement>> Prepare(const std::string& text) override {
    auto prepared = PrepareStatement(conn_, log_, text, refused_);
    if (!prepared.ok()) return prepared.status();
    return std::unique_ptr<Statement>(std::move(prepared).value());
  }

  // Ends an open transaction without its changes. A failed rollback leaves
  // the connection inside the transaction; the pool then closes it.
  void RollBackIfOpen() {
    if (sqlite3_get_autocommit(conn_)) return;  // already ended (SQLite rolls back on some errors)
    (void)RunStatement(conn_, log_, Sql{"ROLLBACK", {}}, nullptr, nullptr, nullptr);
  }

 private:
  sqlite3* conn_;
  const SqlLog& log_;
  bool* refused_;
};

}  // namespace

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

std::string Row::Text(int i) const { return std::string(TextView(i)); }

std::string_view Row::TextView(int i) const {
  // Text first, then its length: sqlite3_column_bytes then measures the
  // converted text, not the stored form.
  const unsigned char* p = sqlite3_column_text(stmt_, i);
  const int n = sqlite3_column_bytes(stmt_, i);
  return p ? std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string_view();
}

// A pooled connection for the length of one statement or transaction.
class Database::Lease {
 public:
  explicit Lease(Database* db) : db_(db) { status_ = db_->Acquire(&conn_); }
  ~Lease() {
    if (conn_.db) db_->Release(conn_);
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  const util::Status& status() const { return status_; }
  Conn& held() { return conn_; }

 private:
  Database* db_;
  Conn conn_;
  util::Status status_;
};

// A statement prepared on a pooled connection, which it holds until it is
// destroyed. Outside a transaction each run of a write commits on its own,
// so each passes the write gate and is checked against the path.
class Database::PooledStatement : public Statement {
 public:
  explicit PooledStatement(Database* db) : db_(db), lease_(db) {}
  util::Status Prepare(const std::string& text) {
    if (!lease_.status().ok()) return lease_.status();
    auto prepared = PrepareStatement(lease_.held().db, db_->log_, text, &lease_.held().refused_write);
    if (!prepared.ok()) return prepared.status();
    stmt_ = std::move(prepared).value();
    return util::Status();
  }
  util::Status Query(const std::vector<Value>& args, const RowFn& on_row) override {
    if (!stmt_->writes()) return stmt_->Query(args, on_row);
    WriteGate::Pass pass(db_->gate_);
    return db_->CheckedWrite(lease_.held(), stmt_->Query(args, on_row));
  }

 private:
  Database* const db_;
  Lease lease_;
  std::unique_ptr<PreparedStatement> stmt_;  // after lease_: finalized before the connection goes back
};

// A query stepped by its reader on a pooled connection. The SQL log shows
// it once it ends, with the time spent stepping it (not the reader's).
class Database::PooledCursor : public Cursor {
 public:
  PooledCursor(Database* db, Sql sql) : db_(db), lease_(db), sql_(std::move(sql)), row_(nullptr) {}
  ~PooledCursor() override { End(); }

  util::Status Open() {
    if (!lease_.status().ok()) return lease_.status();
    const auto start = Clock::now();
    sqlite3* conn = lease_.held().db;
    status_ = db::Prepare(conn, sql_.text, &stmt_);
    if (status_.ok()) status_ = db::Bind(conn, stmt_, sql_.args);
    stepping_ += Clock::now() - start;
    row_ = Row(stmt_);
    if (!status_.ok()) End();
    return status_;
  }

  util::Status Next(bool* has_row) override {
    *has_row = false;
    if (stmt_ == nullptr) return status_;
    const bool precise = db_->log_.debug();
    const auto start = StepClock(precise);
    const int rc = sqlite3_step(stmt_);
    stepping_ += StepClock(precise) - start;
    if (rc == SQLITE_ROW) {
      ++rows_;
      *has_row = true;
      return status_;
    }
    if (rc != SQLITE_DONE) status_ = util::Status::Error(sqlite3_errmsg(lease_.held().db));
    End();  // lets the snapshot go at once
    return status_;
  }

  const Row& row() const override { return row_; }

 private:
  void End() {
    if (ended_) return;
    ended_ = true;
    if (lease_.status().ok()) db_->log_.Statement(sql_.text, sql_.args, stepping_, rows_, status_);
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }

  Database* const db_;
  Lease lease_;
  const Sql sql_;  // its values stay bound until the end
  sqlite3_stmt* stmt_ = nullptr;
  Row row_;
  util::Status status_;
  int64_t rows_ = 0;
  std::chrono::nanoseconds stepping_{0};
  bool ended_ = false;
};

Database::Database(std::string path, DatabaseOptions options)
    : path_(std::move(path)),
      options_(std::move(options)),
      log_(options_.debug),
      switch_(path_, options_.come_back_wait, options_.log, gate_, pool_,
              [this](sqlite3* conn) { return PrepareFile(conn); }),
      pool_(options_.pool) {}

Database::~Database() {
  if (closed_) return;
  if (util::Status s = Close(); !s.ok()) SPDLOG_ERROR("{}", s.message());
}

util::Status Database::Close() {
  closed_ = true;
  return switch_.Close();
}

util::StatusOr<std::unique_ptr<Database>> Database::Open(const std::string& path, const DatabaseOptions& options) {
  std::unique_ptr<Database> d(new Database(path, options));
  if (util::Status s = d->switch_.Open(); !s.ok()) {
    d->closed_ = true;  // nothing to copy back: the file is as SQLite left it
    return s;
  }
  return d;
}

util::Status Database::PrepareFile(sqlite3* conn) {
  // WAL lets readers go on while one writer commits.
  util::Status s = RunStatement(conn, log_, Sql{"PRAGMA journal_mode=WAL", {}}, nullptr, nullptr, nullptr);
  if (s.ok() && options_.init) {
    TxExecutor ex(conn, log_, nullptr);  // plain statements on this connection, outside a transaction
    s = options_.init(ex);
  }
  return s;
}

util::Status Database::Acquire(Conn* out) {
  // Twice at most: a connection of a file that is gone switches to the file
  // at the path, and the second try takes a connection of that one.
  util::Status s;
  for (int attempt = 0; attempt < 2; ++attempt) {
    Conn c;
    c.db = pool_.Take(&c.generation);
    sqlite3* old = nullptr;
    if (!c.db) {
      bool gone = false;
      s = switch_.Connect(&c.db, &c.generation, &gone);
      if (s.ok() || !gone) {
        *out = c;
        return s;
      }
    } else if (!FileSwitch::Moved(c.db)) {
      *out = c;
      return util::Status();
    } else {
      old = c.db;
    }
    if (util::Status r = switch_.Switch(old); !r.ok()) return r;
  }
  return s.ok() ? util::Status::Error("database file " + path_ + " keeps moving away") : s;
}

void Database::Release(Conn conn) {
  // Still inside a transaction (its rollback failed), the connection would
  // hand its locks to the next user of the pool. One that SQLite opened
  // read-only, or whose log it opened so, would refuse its next users'
  // writes for good, also once the file is writable again.
  if (!sqlite3_get_autocommit(conn.db) || conn.refused_write || sqlite3_db_readonly(conn.db, "main") == 1) {
    sqlite3_close_v2(conn.db);
    return;
  }
  pool_.Put(conn.db, conn.generation);  // closed there when of a file the database moved on from
}

util::Status Database::CheckedWrite(Conn& conn, util::Status committed) {
  if (!committed.ok() || !FileSwitch::Moved(conn.db)) return committed;
  util::Status switched = switch_.Switch(nullptr);
  static_cast<void>(switched);  // failing, the next statement tries again
  return util::Status::Error("database file " + path_ + " was removed or replaced while open; the write was not kept");
}

util::Status Database::Exec(const Sql& sql, int64_t* rows_affected, int64_t* last_id) {
  WriteGate::Pass pass(gate_);
  Lease lease(this);
  if (!lease.status().ok()) return lease.status();
  Conn& c = lease.held();
  return CheckedWrite(c, RunStatement(c.db, log_, sql, nullptr, rows_affected, last_id, &c.refused_write));
}

util::Status Database::Query(const Sql& sql, const RowFn& on_row) {
  Lease lease(this);
  if (!lease.status().ok()) return lease.status();
  return RunStatement(lease.held().db, log_, sql, &on_row, nullptr, nullptr);
}

util::StatusOr<std::unique_ptr<Statement>> Database::Prepare(const std::string& text) {
  auto stmt = std::make_unique<PooledStatement>(this);
  if (util::Status s = stmt->Prepare(text); !s.ok()) return s;
  return std::unique_ptr<Statement>(std::move(stmt));
}

util::StatusOr<std::unique_ptr<Cursor>> Database::OpenCursor(Sql sql) {
  auto cursor = std::make_unique<PooledCursor>(this, std::move(sql));
  if (util::Status s = cursor->Open(); !s.ok()) return s;
  return std::unique_ptr<Cursor>(std::move(cursor));
}

util::Status Database::Transaction(const std::function<util::Status(Executor&)>& fn) {
  WriteGate::Pass pass(gate_);
  Lease lease(this);
  if (!lease.status().ok()) return lease.status();
  Conn& c = lease.held();
  TxExecutor tx(c.db, log_, &c.refused_write);
  // IMMEDIATE takes the write lock up front, so two transactions never
  // deadlock upgrading from a read lock.
  util::Status s = tx.Exec(Sql{"BEGIN IMMEDIATE", {}}, nullptr, nullptr);
  if (!s.ok()) return s;
  // However the body ends short of a commit, a throw included, the
  // transaction is rolled back before the lease returns the connection.
  struct RollBackUnlessCommitted {
    TxExecutor& tx;
    bool committed = false;
    ~RollBackUnlessCommitted() {
      if (!committed) tx.RollBackIfOpen();
    }
  } guard{tx};
  s = fn(tx);
  if (s.ok()) s = tx.Exec(Sql{"COMMIT", {}}, nullptr, nullptr);
  guard.committed = s.ok();
  return CheckedWrite(c, std::move(s));
}

}  // namespace db
