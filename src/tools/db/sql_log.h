#ifndef ADDRIX_TOOLS_DB_SQL_LOG_H_
#define ADDRIX_TOOLS_DB_SQL_LOG_H_

#include <chrono>
#include <string>
#include <vector>

#include "tools/db/value.h"
#include "util/status.h"

namespace db {

// The SQL log on standard output. Outside debug mode it writes only failed
// statements and statements slower than 200 ms, showing placeholders rather
// than the bound values; in debug mode it writes every statement with its
// values. "record not found" is never logged.
class SqlLog {
 public:
  static constexpr std::chrono::milliseconds kSlowThreshold{200};

  explicit SqlLog(bool debug) : debug_(debug) {}

  // One run of a statement: its text, bound values, duration, the rows it
  // returned or changed, and its outcome.
  void Statement(const std::string& text, const std::vector<Value>& args, std::chrono::nanoseconds elapsed,
                 int64_t rows, const util::Status& status) const;

  // Whether every statement is written, with its time to the microsecond.
  bool debug() const { return debug_; }

  // The statement text with its placeholders filled in, for the debug log.
  static std::string Explain(const std::string& text, const std::vector<Value>& args);

 private:
  bool debug_;
};

}  // namespace db

#endif  // ADDRIX_TOOLS_DB_SQL_LOG_H_
