#include "tools/db/database.h"

#include <sqlite3.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <utility>

#include <spdlog/spdlog.h>

#include "tools/db/folder.h"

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
// resets, so the statement holds no lock afterwards. `*rows` is what the SQL
// log shows: the rows returned by a statement that returns rows, else the
// rows this run changed (none for BEGIN, COMMIT or a pragma; SQLite's
// sqlite3_changes would repeat the last INSERT's count).
util::Status Run(sqlite3* conn, sqlite3_stmt* stmt, const std::vector<Value>& args, const RowFn* on_row,
                 int64_t* rows) {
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

// What becomes of a prepared statement's run once it ends (a write's
// check against the file's path); may be empty.
using AfterRun = std::function<util::Status(util::Status)>;

class PreparedStatement : public Statement {
 public:
  // `release` (may be empty) runs after the statement is finalized.
  PreparedStatement(sqlite3* conn, const SqlLog& log, std::string text, sqlite3_stmt* stmt,
                    std::function<void()> release, AfterRun after_write)
      : conn_(conn),
        log_(log),
        text_(std::move(text)),
        stmt_(stmt),
        release_(std::move(release)),
        after_write_(sqlite3_stmt_readonly(stmt) ? nullptr : std::move(after_write)) {}
  ~PreparedStatement() override {
    sqlite3_finalize(stmt_);
    if (release_) release_();
  }

  util::Status Query(const std::vector<Value>& args, const RowFn& on_row) override {
    const auto start = Clock::now();
    int64_t rows = 0;
    util::Status s = Run(conn_, stmt_, args, &on_row, &rows);
    log_.Statement(text_, args, Clock::now() - start, rows, s);
    return after_write_ ? after_write_(std::move(s)) : s;
  }

 private:
  sqlite3* const conn_;
  const SqlLog& log_;
  const std::string text_;
  sqlite3_stmt* const stmt_;
  const std::function<void()> release_;
  const AfterRun after_write_;
};

// Prepares `text` on `conn`; a failure is logged as the statement's.
util::StatusOr<std::unique_ptr<Statement>> PrepareStatement(sqlite3* conn, const SqlLog& log,
                                                            const std::string& text,
                                                            std::function<void()> release,
                                                            AfterRun after_write = nullptr) {
  const auto start = Clock::now();
  sqlite3_stmt* stmt = nullptr;
  util::Status s = Prepare(conn, text, &stmt);
  if (!s.ok()) {
    sqlite3_finalize(stmt);
    log.Statement(text, {}, Clock::now() - start, 0, s);
    if (release) release();
    return s;
  }
  return std::unique_ptr<Statement>(
      new PreparedStatement(conn, log, text, stmt, std::move(release), std::move(after_write)));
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

// A pooled connection for the length of one statement or transaction.
class Database::Lease {
 public:
  explicit Lease(Database* db) : db_(db) { status_ = db_->Acquire(&conn_); }
  ~Lease() {
    if (conn_.db) db_->Release(conn_);
  }
  const util::Status& status() const { return status_; }
  sqlite3* conn() const { return conn_.db; }
  const Conn& held() const { return conn_; }
  // Hands the connection over to the caller, who releases it.
  Conn Take() { return std::exchange(conn_, Conn{}); }

 private:
  Database* db_;
  Conn conn_;
  util::Status status_;
};

Database::Database(std::string path, DatabaseOptions options)
    : path_(std::move(path)), options_(std::move(options)), log_(options_.debug) {}

Database::~Database() {
  for (sqlite3* c : idle_) sqlite3_close_v2(c);
  checkpointer_.reset();  // its connection closes last, checkpointing what is left
}

util::StatusOr<std::unique_ptr<Database>> Database::Open(const std::string& path, const DatabaseOptions& options) {
  std::unique_ptr<Database> d(new Database(path, options));
  util::StatusOr<sqlite3*> conn = d->OpenFile();
  if (!conn.ok()) return conn.status();
  // This first connection becomes the checkpointer's; the pool opens its own.
  d->checkpointer_ = std::make_unique<Checkpointer>(path + "-wal", options.log, d->gate_, *conn);
  d->checkpointer_->Ask();  // a log left by a process that was killed
  return d;
}

util::StatusOr<sqlite3*> Database::OpenFile() {
  sqlite3* conn = nullptr;
  util::Status s = OpenConnection(/*create=*/true, &conn);
  if (!s.ok()) return s;
  // WAL lets readers go on while one writer commits.
  s = RunStatement(conn, log_, Sql{"PRAGMA journal_mode=WAL", {}}, nullptr, nullptr, nullptr);
  if (s.ok() && options_.init) {
    TxExecutor ex(conn, log_);  // plain statements on this connection, outside a transaction
    s = options_.init(ex);
  }
  if (!s.ok()) {
    sqlite3_close_v2(conn);
    return s;
  }
  return conn;
}

util::Status Database::OpenConnection(bool create, sqlite3** out) {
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
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(path_.c_str(), &conn, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = conn ? sqlite3_errmsg(conn) : sqlite3_errstr(rc);
    sqlite3_close_v2(conn);
    return util::Status::Error(msg);
  }
  sqlite3_busy_timeout(conn, 30000);
  // Once copied back and restarted, the log's file shrinks to this size.
  const std::string limit = "PRAGMA journal_size_limit=" + std::to_string(options_.log.limit_bytes);
  sqlite3_exec(conn, limit.c_str(), nullptr, nullptr, nullptr);
  if (checkpointer_) sqlite3_wal_hook(conn, &Checkpointer::OnCommit, checkpointer_.get());
  *out = conn;
  return util::Status();
}

bool Database::Moved(sqlite3* conn) const {
  int moved = 0;
  return sqlite3_file_control(conn, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0;
}

util::Status Database::Acquire(Conn* out) {
  // Twice at most: a connection of a file that is gone starts a new file,
  // and the second try takes a connection of that one.
  util::Status s;
  for (int attempt = 0; attempt < 2; ++attempt) {
    Conn c;
    {
      std::lock_guard<std::mutex> lock(mu_);
      c.generation = generation_;
      if (!idle_.empty()) {
        c.db = idle_.back();
        idle_.pop_back();
      }
    }
    if (!c.db) {
      s = OpenConnection(/*create=*/false, &c.db);
      if (!s.ok()) {
        struct stat st {};
        if (::stat(path_.c_str(), &st) == 0) return s;  // the file is there; something else failed
        if (util::Status r = Renew(c.generation); !r.ok()) return r;
        continue;
      }
    }
    if (!Moved(c.db)) {
      *out = c;
      return util::Status();
    }
    sqlite3_close_v2(c.db);
    if (util::Status r = Renew(c.generation); !r.ok()) return r;
  }
  return s.ok() ? util::Status::Error("database file " + path_ + " keeps moving away") : s;
}

void Database::Release(Conn conn) {
  std::unique_lock<std::mutex> lock(mu_);
  // Still inside a transaction (its rollback failed), the connection would
  // hand its locks to the next user of the pool; one of a file the database
  // moved on from must not serve again.
  if (!sqlite3_get_autocommit(conn.db) || conn.generation != generation_) {
    lock.unlock();
    sqlite3_close_v2(conn.db);
    return;
  }
  idle_.push_back(conn.db);
}

util::Status Database::Renew(uint64_t generation) {
  std::lock_guard<std::mutex> renewing(renew_mu_);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (generation_ != generation) return util::Status();  // another thread did
  }
  SPDLOG_ERROR("database file {} was removed or replaced while open: what was written to it since is lost; "
               "going on in a new file at that path",
               path_);
  if (util::Status s = MakeFolder(std::filesystem::path(path_).parent_path().string()); !s.ok()) return s;
  util::StatusOr<sqlite3*> conn = OpenFile();
  if (!conn.ok()) return conn.status();
  checkpointer_->Adopt(*conn);
  std::vector<sqlite3*> old;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++generation_;
    old.swap(idle_);
  }
  for (sqlite3* c : old) sqlite3_close_v2(c);
  return util::Status();
}

util::Status Database::CheckedWrite(const Conn& conn, util::Status committed) {
  if (!committed.ok() || !Moved(conn.db)) return committed;
  util::Status renewed = Renew(conn.generation);
  static_cast<void>(renewed);  // failing, the next statement tries again
  return util::Status::Error("database file " + path_ + " was removed or replaced while open; the write was not kept");
}

util::Status Database::Exec(const Sql& sql, int64_t* rows_affected, int64_t* last_id) {
  WriteGate::Pass pass(gate_);
  Lease lease(this);
  if (!lease.status().ok()) return lease.status();
  return CheckedWrite(lease.held(), RunStatement(lease.conn(), log_, sql, nullptr, rows_affected, last_id));
}

util::Status Database::Query(const Sql& sql, const RowFn& on_row) {
  Lease lease(this);
  if (!lease.status().ok()) return lease.status();
  return RunStatement(lease.conn(), log_, sql, &on_row, nullptr, nullptr);
}

util::StatusOr<std::unique_ptr<Statement>> Database::Prepare(const std::string& text) {
  Lease lease(this);
  if (!lease.status().ok()) return lease.status();
  Conn conn = lease.Take();
  // Outside a transaction each run of a write commits on its own.
  return PrepareStatement(conn.db, log_, text, [this, conn] { Release(conn); },
                          [this, conn](util::Status s) { return CheckedWrite(conn, std::move(s)); });
}

util::Status Database::Transaction(const std::function<util::Status(Executor&)>& fn) {
  WriteGate::Pass pass(gate_);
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
  return CheckedWrite(lease.held(), std::move(s));
}

}  // namespace db
