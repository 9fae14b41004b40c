/*
 * Runs SQL straight through the SQLite C API: RawSqlite owns the connection, and RawStatement
 * borrows it and owns one prepared statement that can be run repeatedly with new arguments.
 * Failures are recorded in the connection's error text, and Exec and Run check ok() before they
 * touch the database.
 */
#include "bench/raw_sqlite.h"

#include <sqlite3.h>

namespace bench {

RawSqlite::RawSqlite(const std::string& path) {
  // Used by one thread at a time: no lock per call.
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    Fail("open " + path);
  }
}

RawSqlite::~RawSqlite() { sqlite3_close(db_); }  // drops an open transaction

bool RawSqlite::Fail(const std::string& what) {
  // Only the first failure is kept, as later ones may just follow from it.
  if (error_.empty()) error_ = what + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
  return false;
}

bool RawSqlite::Exec(const std::string& sql) {
  if (!ok()) return false;
  return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK || Fail(sql);
}

int64_t RawSqlite::LastInsertId() const { return sqlite3_last_insert_rowid(db_); }

RawStatement::RawStatement(RawSqlite& db, const std::string& sql) : db_(db) {
  if (db_.ok() && sqlite3_prepare_v2(db_.db_, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) {
    db_.Fail("prepare " + sql);
  }
}

// Statements have to go before their RawSqlite: sqlite3_close refuses a connection that still has
// unfinalized ones.
RawStatement::~RawStatement() { sqlite3_finalize(stmt_); }

bool RawStatement::Run(std::span<const RawArg> args) {
  if (!db_.ok()) return false;
  int index = 0;
  int rc = SQLITE_OK;
  for (const RawArg& a : args) {
    ++index;
    // SQLITE_STATIC makes no copy, so the text must stay valid until Run clears the bindings.
    if (auto* n = std::get_if<int64_t>(&a)) rc = sqlite3_bind_int64(stmt_, index, *n);
    else if (auto* s = std::get_if<std::string_view>(&a))
      rc = sqlite3_bind_text(stmt_, index, s->data(), static_cast<int>(s->size()), SQLITE_STATIC);
    else rc = sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK) return db_.Fail("bind");
  }
  // Rows are stepped over and dropped; only the final code counts.
  while ((rc = sqlite3_step(stmt_)) == SQLITE_ROW) {
  }
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);  // no pointer into `args` stays behind
  return rc == SQLITE_DONE || db_.Fail("step");
}

}  // namespace bench
