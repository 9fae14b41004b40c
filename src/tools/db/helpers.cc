/*
 * Builds SQL text and runs it through the Executor it is given. Values travel as ? arguments in
 * the order of their placeholders, while table, column, order and condition texts are pasted in
 * unescaped. MigrateTable compares the columns a table has with those wanted, then creates or
 * extends it, and makes its indexes last, once their columns exist.
 */
#include "tools/db/helpers.h"

#include <set>

namespace db {
namespace {

// "deletedAt" → "deleted_at", for index names.
std::string Snake(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c >= 'A' && c <= 'Z') {
      out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

std::string ColumnDef(const ColumnInfo& c) {
  std::string def = "`" + c.name + "` " + c.sql_type;
  if (c.flags & models::Column::kPrimaryKey) def += " PRIMARY KEY AUTOINCREMENT";
  return def;
}

}  // namespace

std::string SelectSql(const char* table, const Query& q, std::vector<Value>* args) {
  std::string sql = "SELECT * FROM `" + std::string(table) + "`";
  if (!q.where.text.empty()) {
    sql += " WHERE " + q.where.text;
    args->insert(args->end(), q.where.args.begin(), q.where.args.end());
  }
  if (!q.order.empty()) sql += " ORDER BY " + q.order;
  // A limit of 0 is written and gives no rows; a negative one is left out.
  if (q.limit >= 0) sql += " LIMIT " + std::to_string(q.limit);
  return sql;
}

std::string InsertSql(const char* table, const std::vector<ColumnInfo>& cols, size_t rows, Ids ids) {
  std::string sql = "INSERT INTO `" + std::string(table) + "` (";
  std::string group = "(";
  for (const auto& c : cols) {
    if (c.flags & models::Column::kPrimaryKey) continue;
    // A group of length 1 is still the bare parenthesis, so no comma is due. With columns id
    // (primary key), a and b and two rows the result is "(`a`,`b`) VALUES (?,?),(?,?)".
    sql += (group.size() == 1 ? "`" : ",`") + c.name + "`";
    group += group.size() == 1 ? "?" : ",?";
  }
  group += ")";
  sql += ") VALUES ";
  for (size_t i = 0; i < rows; ++i) sql += (i ? "," : "") + group;
  return ids == Ids::kFill ? sql + " RETURNING `id`" : sql;
}

util::Status Count(Executor& ex, const char* table, const Sql& where, int64_t* out) {
  Sql sql{"SELECT count(*) FROM `" + std::string(table) + "`", where.args};
  if (!where.text.empty()) sql.text += " WHERE " + where.text;
  *out = 0;
  return ex.Query(sql, [&](const Row& row) { *out = row.Int(0); });
}

util::Status MigrateTable(Executor& ex, const char* table, const std::vector<ColumnInfo>& cols) {
  std::set<std::string> existing;
  util::Status s = ex.Query(Sql{"SELECT name FROM pragma_table_info(?)", {std::string(table)}},
                            [&](const Row& row) { existing.insert(row.Text(0)); });
  if (!s.ok()) return s;
  if (existing.empty()) {
    std::string sql = "CREATE TABLE `" + std::string(table) + "` (";
    for (size_t i = 0; i < cols.size(); ++i) sql += (i ? "," : "") + ColumnDef(cols[i]);
    sql += ")";
    s = ex.Exec(Sql{sql, {}});
    if (!s.ok()) return s;
  } else {
    for (const auto& c : cols) {
      if (existing.count(c.name)) continue;
      // SQLite cannot add a primary key column to an existing table, so ColumnDef is not used
      // here.
      s = ex.Exec(Sql{"ALTER TABLE `" + std::string(table) + "` ADD `" + c.name + "` " + c.sql_type, {}});
      if (!s.ok()) return s;
    }
  }
  for (const auto& c : cols) {
    if (!(c.flags & models::Column::kIndexed)) continue;
    s = EnsureIndex(ex, "idx_" + std::string(table) + "_" + Snake(c.name), table, "`" + c.name + "`");
    if (!s.ok()) return s;
  }
  return util::Status();
}

util::Status EnsureIndex(Executor& ex, const std::string& name, const char* table, const std::string& columns) {
  return ex.Exec(Sql{"CREATE INDEX IF NOT EXISTS `" + name + "` ON `" + std::string(table) + "`(" + columns + ")", {}});
}

}  // namespace db
