#include "tools/db/database.h"

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <thread>
#include <utility>

namespace db {
namespace {

using Clock = std::chrono::steady_clock;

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
// resets, so the statement holds no lock afterwards. `*rows` counts the rows
// seen by `on_row`, or the rows changed when there is no `on_row`.
util::Status Run(sqlite3* conn, sqlite3_stmt* stmt, const std::vector<Value>& args, const RowFn* on_row,
                 int64_t* rows) {
  *rows = 0;
  util::Status s = Bind(conn, stmt, args);
  while (s.ok()) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      ++*rows;
      if (on_row) (*on_row)(Row(stmt));
    } else if (rc == SQLITE_DONE) {
      if (!on_row) *rows = sqlite3_changes64(conn);
      break;
    } else {
      s = util::Status::Error(sqlite3_errmsg(conn));
    }
  }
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
                          int64_t* rows_affected, int64_t* last_id) {
  const auto start = Clock::now();
  sqlite3_stmt* stmt = nullptr;
  int64_t rows = 0;
  util::Status s = Prepare(conn, sql.text, &stmt);
  if (s.ok()) s = Run(conn, stmt, sql.args, on_row, &rows);
  sqlite3_finalize(stmt);
  if (s.ok() && rows_affected) *rows_affected = rows;
  if (s.ok() && last_id) *last_id = sqlite3_last_insert_rowid(conn);
  log.Statement(sql.text, sql.args, Clock::now() - start, rows, s);
  return s;
}

class PreparedStatement : public Statement {
 public:
  // `release` (may be empty) runs after the statement is finalized.
  PreparedStatement(sqlite3* conn, const SqlLog& log, std::string text, sqlite3_stmt* stmt,
                    std::function<void()> release)
      : conn_(conn), log_(log), text_(std::move(text)), stmt_(stmt), release_(std::move(release)) {}
  ~PreparedStatement() override {
    sqlite3_finalize(stmt_);
    if (release_) release_();
  }

  util::Status Query(const std::vector<Value>& args, const RowFn& on_row) override {
    const auto start = Clock::now();
    int64_t rows = 0;
    util::Status s = Run(conn_, stmt_, args, &on_row, &rows);
    log_.Statement(text_, args, Clock::now() - start, rows, s);
    return s;
  }

 private:
  sqlite3* const conn_;
  const SqlLog& log_;
  const std::string text_;
  sqlite3_stmt* const stmt_;
  const std::function<void()> release_;
};

// Prepares `text` on `conn`; a failure is logged as the statement's.
util::StatusOr<std::unique_ptr<Statement>> PrepareStatement(sqlite3* conn, const SqlLog& log,
                                                            const std::string& text,
                                                            std::function<void()> release) {
  const auto start = Clock::now();
  sqlite3_stmt* stmt = nullptr;
  util::Status s = Prepare(conn, text, &stmt);
  if (!s.ok()) {
    sqlite3_finalize(stmt);
    log.Statement(text, {}, Clock::now() - start, 0, s);
    if (release) release();
    return s;
  }
  return std::unique_ptr<Statement>(new PreparedStatement(conn, log, text, stmt, std::move(release)));
}

// A transaction's statements all run on the transaction's connection.
class TxExecutor : public Executor {
 public:
  TxExecutor(sqlite3* conn, const SqlLog& log) : conn_(conn), log_(log) {}
  util::Status Exec(const Sql& sql, int64_t* rows_affected, int64_t* last_id) override {
    return RunStatement(conn_, log_, sql, nullptr, rows_affected, last_id);
  }
  util::Status Query(const Sql& sql, const RowFn& on_row) override {
    return RunStatement(conn_, log_, sql, &on_row, nullptr, nullptr);
  }
  util::StatusOr<std::unique_ptr<Statement>> Prepare(const std::string& text) override {
    return PrepareStatement(conn_, log_, text, nullptr);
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

// The thread that checkpoints the write-ahead log, on a connection of its
// own. Commits on pool connections only ask for a checkpoint (from SQLite's
// commit hook, which runs on the committing thread); asks that come while
// one runs make one more. A passive checkpoint never waits for readers or
// writers: what it cannot copy yet, a later one does.
class Database::Checkpointer {
 public:
  // The log size, in pages, at which a commit asks for a checkpoint:
  // SQLite's own default for the checkpoint it would run in the commit.
  static constexpr int kPages = 1000;

  explicit Checkpointer(sqlite3* conn) : conn_(conn), thread_([this] { Run(); }) {}
  ~Checkpointer() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    cv_.notify_one();
    thread_.join();
    sqlite3_close_v2(conn_);
  }

  // SQLite's commit hook of a pool connection (sqlite3_wal_hook); it
  // replaces the checkpoint SQLite would otherwise run inside the commit.
  static int OnCommit(void* self, sqlite3*, const char*, int log_pages) {
    if (log_pages >= kPages) static_cast<Checkpointer*>(self)->Ask();
    return SQLITE_OK;
  }

 private:
  void Ask() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      asked_ = true;
    }
    cv_.notify_one();
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mu_);
    while (true) {
      cv_.wait(lock, [this] { return stopping_ || asked_; });
      if (stopping_) return;
      asked_ = false;
      lock.unlock();
      sqlite3_wal_checkpoint_v2(conn_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      lock.lock();
    }
  }

  sqlite3* const conn_;  // used by thread_ alone
  std::mutex mu_;
  std::condition_variable cv_;
  bool asked_ = false;     // guarded by mu_
  bool stopping_ = false;  // guarded by mu_
  std::thread thread_;     // last: starts once the fields above are set
};

// A pooled connection for the length of one statement or transaction.
class Database::Lease {
 public:
  explicit Lease(Database* db) : db_(db) { status_ = db_->Acquire(&conn_); }
  ~Lease() {
    if (conn_) db_->Release(conn_);
  }
  const util::Status& status() const { return status_; }
  sqlite3* conn() const { return conn_; }
  // Hands the connection over to the caller, who releases it.
  sqlite3* Take() { return std::exchange(conn_, nullptr); }

 private:
  Database* db_;
  sqlite3* conn_ = nullptr;
  util::Status status_;
};

Database::Database(std::string path, bool debug) : path_(std::move(path)), log_(debug) {}

Database::~Database() {
  for (sqlite3* c : idle_) sqlite3_close_v2(c);
  checkpointer_.reset();  // its connection closes last, checkpointing what is left
}

util::StatusOr<std::unique_ptr<Database>> Database::Open(const std::string& path, bool debug) {
  std::unique_ptr<Database> d(new Database(path, debug));
  sqlite3* conn = nullptr;
  util::Status s = d->OpenConnection(&conn);
  if (!s.ok()) return s;
  // WAL lets readers go on while one writer commits.
  s = RunStatement(conn, d->log_, Sql{"PRAGMA journal_mode=WAL", {}}, nullptr, nullptr, nullptr);
  if (!s.ok()) {
    sqlite3_close_v2(conn);
    return s;
  }
  // This first connection becomes the checkpointer's; the pool opens its own.
  d->checkpointer_ = std::make_unique<Checkpointer>(conn);
  return d;
}

util::Status Database::OpenConnection(sqlite3** out) {
  // The service never asks SQLite how much memory it holds; without that
  // count SQLite takes no process-wide lock for each of its allocations.
  // Only possible before SQLite's first use in the process; refused (and
  // nothing else changed) afterwards.
  static const int memstatus_off = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  static_cast<void>(memstatus_off);
  // NOMUTEX: a connection is used by one thread at a time. It is taken from
  // idle_ under mu_ and held by one Lease (one statement or transaction, run
  // on the caller's thread) or by one prepared Statement until that ends,
  // then put back under mu_, which orders one user's work before the next
  // user's. So SQLite's own lock per call on the connection guards nothing.
  sqlite3* conn = nullptr;
  int rc = sqlite3_open_v2(path_.c_str(), &conn,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = conn ? sqlite3_errmsg(conn) : sqlite3_errstr(rc);
    sqlite3_close_v2(conn);
    return util::Status::Error(msg);
  }
  sqlite3_busy_timeout(conn, 30000);
  if (checkpointer_) sqlite3_wal_hook(conn, &Checkpointer::OnCommit, checkpointer_.get());
  *out = conn;
  return util::Status();
}

util::Status Database::Acquire(sqlite3** out) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!idle_.empty()) {
      *out = idle_.back();
      idle_.pop_back();
      return util::Status();
    }
  }
  return OpenConnection(out);
}

void Database::Release(sqlite3* conn) {
  // Still inside a transaction (its rollback failed), the connection would
  // hand its locks to the next user of the pool.
  if (!sqlite3_get_autocommit(conn)) {
    sqlite3_close_v2(conn);
    return;
  }
  std::lock_guard<std::mutex> lock(mu_);
  idle_.push_back(conn);
}

util::Status Database::Exec(const Sql& sql, int64_t* rows_affected, int64_t* last_id) {
  Lease lease(this);
  if (!lease.status().ok()) return lease.status();
  return RunStatement(lease.conn(), log_, sql, nullptr, rows_affected, last_id);
}

util::Status Database::Query(const Sql& sql, const RowFn& on_row) {
  Lease lease(this);
  if (!lease.status().ok()) return lease.status();
  return RunStatement(lease.conn(), log_, sql, &on_row, nullptr, nullptr);
}

util::StatusOr<std::unique_ptr<Statement>> Database::Prepare(const std::string& text) {
  Lease lease(this);
  if (!lease.status().ok()) return lease.status();
  sqlite3* conn = lease.Take();
  return PrepareStatement(conn, log_, text, [this, conn] { Release(conn); });
}

util::Status Database::Transaction(const std::function<util::Status(Executor&)>& fn) {
  Lease lease(this);
  if (!lease.status().ok()) return lease.status();
  TxExecutor tx(lease.conn(), log_);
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
  return s;
}

}  // namespace db
