#ifndef ADDRIX_SERVICES_HISTORY_PAGINATOR_TEST_TABLE_H_
#define ADDRIX_SERVICES_HISTORY_PAGINATOR_TEST_TABLE_H_

#include <cstdint>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "services/history/paginator/identifier.h"
#include "tools/db/value.h"

namespace paginator::testing {

// The columns of the table below, as a caller would allow them.
ColumnSet HistoryColumns();

// An in-memory sync_histories table for the tests:
//   user "u1": ids 1..25, user "u2": ids 26..30;
//   count = id * 10; createdAt = updatedAt = "2024-01-<id> 08:00:00";
//   deletedAt NULL except ids 3, 4 and 27;
//   device_id "Phone-A" except
//     19 "c:\dir", 20 "c:dir", 21 "50%off", 22 "50xoff", 23 "a_b", 24 "axb",
//     25 "Phone-B", 30 "50%off" (u2).
class HistoryTable {
 public:
  HistoryTable();
  ~HistoryTable();
  HistoryTable(const HistoryTable&) = delete;
  HistoryTable& operator=(const HistoryTable&) = delete;

  struct Rows {
    std::string error;            // empty when the statement ran
    std::vector<int64_t> first;   // column 0 of every row, in order
  };

  // Runs one statement with its bound values. Fails (error set) when SQLite
  // rejects it, when the placeholders and values disagree in number, or when
  // the text holds more than one statement.
  Rows Run(const db::Sql& sql);

  // Shorthand for Run that fails the current test on an error.
  std::vector<int64_t> Ids(const db::Sql& sql);

  // Number of rows in the table, read directly.
  int64_t RowCount();

 private:
  sqlite3* db_ = nullptr;
};

// Ids from..to inclusive, descending when from > to.
std::vector<int64_t> Range(int64_t from, int64_t to);

}  // namespace paginator::testing

#endif  // ADDRIX_SERVICES_HISTORY_PAGINATOR_TEST_TABLE_H_
