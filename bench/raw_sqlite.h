#ifndef ADDRIX_BENCH_RAW_SQLITE_H_
#define ADDRIX_BENCH_RAW_SQLITE_H_

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>

struct sqlite3;
struct sqlite3_stmt;

namespace bench {

// A database file written straight through the SQLite C API, without the
// service's layers: the floor a benchmark compares the service with, and
// the fast way to fill a large database before measuring the service on it.
// The first failure is kept in error(); later calls do nothing and fail.
class RawSqlite {
 public:
  // Opens, creating the file, for use by one thread at a time.
  explicit RawSqlite(const std::string& path);
  ~RawSqlite();
  RawSqlite(const RawSqlite&) = delete;
  RawSqlite& operator=(const RawSqlite&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // SQL text that returns no rows (several statements allowed).
  bool Exec(const std::string& sql);
  int64_t LastInsertId() const;

 private:
  friend class RawStatement;
  bool Fail(const std::string& what);

  sqlite3* db_ = nullptr;
  std::string error_;
};

using RawArg = std::variant<std::nullptr_t, int64_t, std::string_view>;

// One prepared statement, run many times with new values.
class RawStatement {
 public:
  RawStatement(RawSqlite& db, const std::string& sql);
  ~RawStatement();
  RawStatement(const RawStatement&) = delete;
  RawStatement& operator=(const RawStatement&) = delete;

  // Binds `args` to the placeholders in order, steps to the end, resets.
  // Texts are bound in place, not copied: they only need to live until Run
  // returns, and no binding is kept after it.
  bool Run(std::span<const RawArg> args);
  bool Run(std::initializer_list<RawArg> args) { return Run(std::span<const RawArg>(args.begin(), args.size())); }

 private:
  RawSqlite& db_;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace bench

#endif  // ADDRIX_BENCH_RAW_SQLITE_H_
