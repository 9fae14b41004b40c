/*
 * Builds the fixture table in SQLite and runs bound statements against it. The constructor fills
 * the table through Run, the same path the test queries take. Run reports trouble in Rows::error,
 * Ids turns that into a test failure, and RowCount answers -1 when no row came back.
 */
#include "services/history/paginator/test_table.h"

#include <cstdio>
#include <type_traits>
#include <variant>

#include <gtest/gtest.h>

namespace paginator::testing {

ColumnSet HistoryColumns() {
  return {"id", "createdAt", "updatedAt", "deletedAt", "user_id", "device_id", "count"};
}

namespace {

// Ids 19 to 24 form pairs that a LIKE filter confuses when its pattern is not escaped: "50%off"
// also matches "50xoff", and "a_b" also matches "axb". Id 30 repeats the device of 21 under the
// other user.
std::string DeviceFor(int id) {
  switch (id) {
    case 19: return "c:\\dir";
    case 20: return "c:dir";
    case 21: return "50%off";
    case 22: return "50xoff";
    case 23: return "a_b";
    case 24: return "axb";
    case 25: return "Phone-B";
    case 30: return "50%off";
    default: return "Phone-A";
  }
}

}  // namespace

HistoryTable::HistoryTable() {
  if (sqlite3_open(":memory:", &db_) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open in-memory database";
    return;
  }
  const char* ddl =
      "CREATE TABLE sync_histories ("
      " id INTEGER PRIMARY KEY AUTOINCREMENT, createdAt DATETIME, updatedAt DATETIME,"
      " deletedAt DATETIME, user_id TEXT, device_id TEXT, count INTEGER)";
  EXPECT_EQ(sqlite3_exec(db_, ddl, nullptr, nullptr, nullptr), SQLITE_OK);
  for (int id = 1; id <= 30; ++id) {
    char day[32];
    // Two-digit days make text order equal id order, and ids up to 30 stay within January.
    std::snprintf(day, sizeof day, "2024-01-%02d 08:00:00", id);
    bool deleted = id == 3 || id == 4 || id == 27;
    db::Sql insert{
        "INSERT INTO sync_histories VALUES (?, ?, ?, ?, ?, ?, ?)",
        {int64_t{id}, std::string(day), std::string(day),
         deleted ? db::Value{std::string("2024-03-01 00:00:00")} : db::Value{nullptr},
         std::string(id <= 25 ? "u1" : "u2"), DeviceFor(id), int64_t{id * 10}}};
    EXPECT_EQ(Run(insert).error, "");
  }
}

// sqlite3_close refuses while a statement is open, so Run must finalize on each return after a
// successful prepare.
HistoryTable::~HistoryTable() { sqlite3_close(db_); }

HistoryTable::Rows HistoryTable::Run(const db::Sql& sql) {
  Rows rows;
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db_, sql.text.c_str(), -1, &stmt, &tail) != SQLITE_OK) {
    rows.error = sqlite3_errmsg(db_);
    return rows;
  }
  // SQLite compiles only the first statement and leaves tail just after it, so "SELECT 1; " passes
  // while "SELECT 1; SELECT 2" is refused.
  for (; tail && *tail; ++tail) {
    if (*tail != ' ' && *tail != '\n' && *tail != '\t') {
      rows.error = "more than one statement";
      sqlite3_finalize(stmt);
      return rows;
    }
  }
  // SQLite would run with NULL for a placeholder that got no value, so a mismatch has to stop
  // here.
  if (sqlite3_bind_parameter_count(stmt) != static_cast<int>(sql.args.size())) {
    rows.error = "placeholder count differs from value count";
    sqlite3_finalize(stmt);
    return rows;
  }
  for (size_t i = 0; i < sql.args.size(); ++i) {
    const int at = static_cast<int>(i) + 1;
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            sqlite3_bind_null(stmt, at);
          } else if constexpr (std::is_same_v<T, int64_t>) {
            sqlite3_bind_int64(stmt, at, v);
          } else if constexpr (std::is_same_v<T, double>) {
            sqlite3_bind_double(stmt, at, v);
          } else {
            sqlite3_bind_text(stmt, at, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
          }
        },
        sql.args[i]);
  }
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    rows.first.push_back(sqlite3_column_int64(stmt, 0));
  }
  // Rows read before a failing step stay in `first`, so a filled `first` does not prove success.
  if (rc != SQLITE_DONE) rows.error = sqlite3_errmsg(db_);
  sqlite3_finalize(stmt);
  return rows;
}

std::vector<int64_t> HistoryTable::Ids(const db::Sql& sql) {
  Rows rows = Run(sql);
  EXPECT_EQ(rows.error, "") << sql.text;
  return rows.first;
}

int64_t HistoryTable::RowCount() {
  auto rows = Run(db::Sql{"SELECT COUNT(*) FROM sync_histories", {}});
  return rows.first.empty() ? -1 : rows.first[0];
}

// Range(5, 3) gives 5, 4, 3 and Range(4, 4) gives just 4; the result is never empty.
std::vector<int64_t> Range(int64_t from, int64_t to) {
  std::vector<int64_t> out;
  if (from <= to) {
    for (int64_t i = from; i <= to; ++i) out.push_back(i);
  } else {
    for (int64_t i = from; i >= to; --i) out.push_back(i);
  }
  return out;
}

}  // namespace paginator::testing
