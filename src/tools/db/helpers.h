#ifndef ADDRIX_TOOLS_DB_HELPERS_H_
#define ADDRIX_TOOLS_DB_HELPERS_H_

// Generic operations over stored records, so the services do not repeat the
// same statements: load, count, insert (also in batches), save, delete.
// Conditions are an Sql fragment with ? placeholders: write one by hand or
// make one from a record's non-zero fields with Where(record).

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tools/db/record.h"

namespace db {

// A query over one record type: condition, ordering and row limit.
struct Query {
  Sql where;            // empty text: every row
  std::string order;    // "id DESC"; empty: the database's order
  int64_t limit = -1;   // -1: no limit
};

std::string SelectSql(const char* table, const Query& q, std::vector<Value>* args);

// Loads the rows matching `q` into `out` (replacing its content).
template <class R>
util::Status Find(Executor& ex, const Query& q, std::vector<R>* out) {
  Sql sql;
  sql.text = SelectSql(R::kTable, q, &sql.args);
  out->clear();
  util::Status read;
  RowReader<R> reader;
  util::Status s = ex.Query(sql, [&](const Row& row) {
    if (!read.ok()) return;
    // Read in place: a record is moved only when the vector grows.
    read = reader.Read(row, &out->emplace_back());
    if (!read.ok()) out->pop_back();
  });
  if (s.ok()) s = read;
  if (!s.ok()) out->clear();
  return s;
}

// The first row matching `where`, ordered by `order` and then by id. No match
// gives a NotFound status ("record not found").
template <class R>
util::Status First(Executor& ex, const Sql& where, R* out, const std::string& order = "") {
  Query q{where, order.empty() ? "`id`" : order + ",`id`", 1};
  std::vector<R> rows;
  util::Status s = Find(ex, q, &rows);
  if (!s.ok()) return s;
  if (rows.empty()) return util::Status::NotFound("record not found");
  *out = std::move(rows.front());
  return s;
}

// Like First, but a missing row gives a fresh record (ID 0) and no error.
template <class R>
util::Status FirstWithDefault(Executor& ex, const Sql& where, R* out) {
  util::Status s = First(ex, where, out);
  if (s.IsNotFound()) {
    *out = R{};
    return util::Status();
  }
  return s;
}

util::Status Count(Executor& ex, const char* table, const Sql& where, int64_t* out);

// "INSERT INTO `table` (`c1`,…) VALUES (?,…),… RETURNING `id`" for `rows`
// rows of every column but the primary key.
std::string InsertSql(const char* table, const std::vector<ColumnInfo>& cols, size_t rows);

// Inserts the records in statements of at most `batch` rows each, with every
// stored field (zero ones included); fills ID, CreatedAt and UpdatedAt. All
// full batches run one statement, prepared once.
template <class R>
util::Status CreateInBatches(Executor& ex, std::vector<R>& recs, size_t batch) {
  const auto& cols = ColumnsOf<R>();
  const models::Time now = models::Time::Now();
  const Value now_value = ToValue(now);  // most rows take it twice: format it once
  std::unique_ptr<Statement> full;
  std::vector<Value> args;
  for (size_t start = 0; start < recs.size(); start += batch) {
    const size_t end = std::min(recs.size(), start + batch);
    args.clear();
    for (size_t i = start; i < end; ++i) {
      ForEachStored(recs[i], [&](const models::Column& col, auto& value) {
        if (col.has(models::Column::kPrimaryKey)) return;
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, models::Time>) {
          if (col.has(models::Column::kAutoCreateTime) && value.IsZero()) value = now;
          if (value == now) {
            args.push_back(now_value);
            return;
          }
        }
        args.push_back(ToValue(value));
      });
    }
    std::unique_ptr<Statement> last;  // the one shorter batch at the end
    std::unique_ptr<Statement>& stmt = end - start == batch ? full : last;
    if (!stmt) {
      auto prepared = ex.Prepare(InsertSql(R::kTable, cols, end - start));
      if (!prepared.ok()) return prepared.status();
      stmt = std::move(prepared).value();
    }
    size_t i = start;
    util::Status s = stmt->Query(args, [&](const Row& row) {
      if (i < end) recs[i++].ID = static_cast<uint64_t>(row.Int(0));
    });
    if (!s.ok()) return s;
  }
  return util::Status();
}

template <class R>
util::Status Create(Executor& ex, R* rec) {
  std::vector<R> one{*rec};
  util::Status s = CreateInBatches(ex, one, 1);
  if (s.ok()) *rec = std::move(one.front());
  return s;
}

// Inserts a record without an id (all its fields); otherwise updates the row
// with its id (and `extra` conditions when given) in its non-zero fields,
// plus updatedAt. Zero fields leave their columns unchanged.
template <class R>
util::Status UpdateOrCreate(Executor& ex, R* rec, const Sql& extra = {}) {
  if (rec->GetID() == 0) return Create(ex, rec);
  rec->UpdatedAt = models::Time::Now();
  Sql sql{"UPDATE `" + std::string(R::kTable) + "` SET ", {}};
  bool first = true;
  ForEachStored(*rec, [&](const models::Column& col, const auto& value) {
    if (col.has(models::Column::kPrimaryKey) || IsZero(value)) return;
    sql.text += (first ? "`" : ",`") + std::string(col.name) + "`=?";
    first = false;
    sql.args.push_back(ToValue(value));
  });
  sql.text += " WHERE `id` = ?";
  sql.args.push_back(static_cast<int64_t>(rec->GetID()));
  if (!extra.text.empty()) {
    sql.text += " AND (" + extra.text + ")";
    sql.args.insert(sql.args.end(), extra.args.begin(), extra.args.end());
  }
  return ex.Exec(sql);
}

// Deletes the rows matching every condition. With no condition at all it
// refuses ("not found conds argument"); a condition that tests nothing is
// refused too ("WHERE conditions required"), so a table is never emptied.
template <class R>
util::Status DeleteFor(Executor& ex, const std::vector<Sql>& conds) {
  if (conds.empty()) return util::Status::Error("not found conds argument");
  Sql sql{"DELETE FROM `" + std::string(R::kTable) + "` WHERE ", {}};
  bool any = false;
  for (const auto& c : conds) {
    if (c.text.empty()) continue;
    sql.text += (any ? " AND (" : "(") + c.text + ")";
    sql.args.insert(sql.args.end(), c.args.begin(), c.args.end());
    any = true;
  }
  if (!any) return util::Status::Error("WHERE conditions required");
  return ex.Exec(sql);
}

// Creates the index `name` on `table` over `columns` ("`a`,`b`") when it is
// missing; an index of that name is left as it is.
util::Status EnsureIndex(Executor& ex, const std::string& name, const char* table, const std::string& columns);

// Creates the table of R with its columns and indexes when missing; adds the
// columns and indexes that an existing table lacks. Changes nothing else.
util::Status MigrateTable(Executor& ex, const char* table, const std::vector<ColumnInfo>& cols);

template <class R>
util::Status Migrate(Executor& ex) {
  return MigrateTable(ex, R::kTable, ColumnsOf<R>());
}

}  // namespace db

#endif  // ADDRIX_TOOLS_DB_HELPERS_H_
