// The list's query parameters come from any client. Input lines are filters,
// sort, order, page and size. Whatever the paginator builds must be one
// statement that SQLite accepts, with a bound value for every placeholder,
// and no client text in it except the allowed column names.
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "services/history/paginator/params.h"
#include "services/history/paginator/query.h"

namespace {

constexpr std::string_view kTable = "sync_histories";

const paginator::ColumnSet& Allowed() {
  static const paginator::ColumnSet columns = {
      "id", "createdAt", "updatedAt", "deletedAt", "user_id", "device_id", "count",
      "sync_histories.id"};
  return columns;
}

// The words the builder writes itself; any other bare word came from a client.
bool IsBuilderWord(std::string_view word) {
  static const std::set<std::string_view> words = {
      "SELECT", "COUNT", "FROM",  "WHERE", "AND",   "OR",  "NOT",   "LIKE",  "IN",    "IS",
      "NULL",   "BETWEEN", "ESCAPE", "lower", "ORDER", "BY", "ASC", "DESC", "LIMIT", "OFFSET"};
  return words.count(word) > 0;
}

[[noreturn]] void Fail(const char* why, const std::string& sql) {
  std::fprintf(stderr, "%s: %s\n", why, sql.c_str());
  std::abort();
}

// A quoted identifier starting at sql[i] ('"'); its unquoted text.
std::string QuotedName(const std::string& sql, size_t& i) {
  std::string name;
  for (++i; i < sql.size(); ++i) {
    if (sql[i] != '"') {
      name.push_back(sql[i]);
    } else if (i + 1 < sql.size() && sql[i + 1] == '"') {
      name.push_back('"');
      ++i;
    } else {
      ++i;
      return name;
    }
  }
  Fail("unterminated identifier", sql);
}

// Checks every token of the statement and returns the number of placeholders.
size_t CheckTokens(const std::string& sql) {
  size_t placeholders = 0;
  for (size_t i = 0; i < sql.size();) {
    const char c = sql[i];
    if (c == ' ') {
      ++i;
    } else if (c == '"') {
      // "a" or "t"."a": the whole name must be the table or an allowed column.
      std::string name = QuotedName(sql, i);
      while (i + 1 < sql.size() && sql[i] == '.' && sql[i + 1] == '"') {
        ++i;
        name += "." + QuotedName(sql, i);
      }
      if (name != kTable && Allowed().count(name) == 0) Fail("unknown identifier", sql);
    } else if (c == '\'') {
      // The only literal is the LIKE escape character.
      if (sql.compare(i, 3, "'\\'") != 0) Fail("text literal", sql);
      i += 3;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t end = i;
      while (end < sql.size() &&
             (std::isalnum(static_cast<unsigned char>(sql[end])) || sql[end] == '_')) {
        ++end;
      }
      if (!IsBuilderWord(std::string_view(sql).substr(i, end - i))) Fail("bare word", sql);
      i = end;
    } else if (c == '0' || c == '1') {  // "1 = 0", "1 = 1"
      if (i + 1 < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i + 1]))) {
        Fail("number", sql);
      }
      ++i;
    } else if (c == '?') {
      ++placeholders;
      ++i;
    } else if (std::string_view("(),*=<>!").find(c) != std::string_view::npos) {
      ++i;
    } else {
      Fail("unexpected character", sql);
    }
  }
  return placeholders;
}

sqlite3* Database() {
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    if (sqlite3_open(":memory:", &d) != SQLITE_OK ||
        sqlite3_exec(d,
                     "CREATE TABLE sync_histories (id INTEGER PRIMARY KEY, createdAt DATETIME,"
                     " updatedAt DATETIME, deletedAt DATETIME, user_id TEXT, device_id TEXT,"
                     " count INTEGER)",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::abort();
    }
    return d;
  }();
  return db;
}

void Check(const db::Sql& sql) {
  if (CheckTokens(sql.text) != sql.args.size()) Fail("placeholders and values differ", sql.text);
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(Database(), sql.text.c_str(), static_cast<int>(sql.text.size()), &stmt,
                         &tail) != SQLITE_OK) {
    std::fprintf(stderr, "%s\n", sqlite3_errmsg(Database()));
    Fail("rejected by SQLite", sql.text);
  }
  const bool one_statement = *tail == '\0';
  const int bound = sqlite3_bind_parameter_count(stmt);
  sqlite3_finalize(stmt);
  if (!one_statement) Fail("more than one statement", sql.text);
  if (static_cast<size_t>(bound) != sql.args.size()) {
    Fail("SQLite counts other placeholders", sql.text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::multimap<std::string, std::string> query;
  for (const char* key : {"filters", "sort", "order", "page", "size"}) {
    const size_t end = std::min(input.find('\n'), input.size());
    query.emplace(key, std::string(input.substr(0, end)));
    input.remove_prefix(std::min(end + 1, input.size()));
  }
  const paginator::Params params = paginator::ParseParams(query);
  if (params.page < 0 || params.size < 1) std::abort();

  // The caller's own condition and order name their columns quoted, so every
  // bare word in the statement is the builder's.
  const paginator::BaseQuery base{
      std::string(kTable), db::Sql{"\"user_id\" = ?", {std::string("u1")}}, "\"id\" DESC"};
  auto queries = paginator::BuildQueries(base, params, Allowed());
  if (!queries.ok()) {
    if (!queries.status().IsInvalidArgument() || queries.status().message().empty()) std::abort();
    return 0;
  }
  Check(queries->count);
  Check(queries->page);
  return 0;
}
