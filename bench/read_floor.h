#ifndef ADDRIX_BENCH_READ_FLOOR_H_
#define ADDRIX_BENCH_READ_FLOOR_H_

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>

namespace bench {

// The floor for reading one backup: a plain SQLite read of the same rows
// from the service's own file, with the service's own query text, written
// as JSON text into one buffer. One connection and one prepared statement
// serve every read; each read binds the user and the backup, steps every
// row and writes it as the answer's object would be written (same keys, in
// the same order), each column copied as it is stored: numbers as digits,
// texts quoted with their quotes, backslashes and control bytes escaped,
// times as their stored text, the numbers' array literal with its braces
// as brackets. No record is made, no time is converted.
class ReadFloor {
 public:
  // Opens `db_path` read-only and prepares `select` (two placeholders: the
  // user, the backup); null with `*error` set when either fails.
  static std::unique_ptr<ReadFloor> Open(const std::string& db_path, const std::string& select, std::string* error);
  ~ReadFloor();
  ReadFloor(const ReadFloor&) = delete;
  ReadFloor& operator=(const ReadFloor&) = delete;

  // Writes the rows of that user's backup into `*out` (replacing its
  // content; its room is kept from read to read, so a buffer reserved once
  // takes no allocation). False when a step fails.
  bool Read(const std::string& user_id, int64_t history_id, std::string* out);

 private:
  ReadFloor() = default;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  int columns_[9] = {};  // the column of each written field
};

}  // namespace bench

#endif  // ADDRIX_BENCH_READ_FLOOR_H_
