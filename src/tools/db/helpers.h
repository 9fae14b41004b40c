#ifndef ADDRIX_TOOLS_DB_HELPERS_H_
#define ADDRIX_TOOLS_DB_HELPERS_H_

// Generic operations over stored records, so the services do not repeat the
// same statements: load, count, insert (also in batches), save, delete.
// Conditions are an Sql fragment with ? placeholders: write one by hand or
// make one from a record's non-zero fields with Where(record).

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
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

// Whether a batch insert reads the new ids back into the records. Reading
// them makes every statement return its rows (RETURNING), which SQLite first
// collects in a temporary table: for a backup's contacts, whose ids nobody
// reads, that was about a third of the insert's work.
enum class Ids { kFill, kSkip };

// "INSERT INTO `table` (`c1`,…) VALUES (?,…),…" for `rows` rows of every
// column but the primary key, followed by " RETURNING `id`" when `ids` is
// kFill.
std::string InsertSql(const char* table, const std::vector<ColumnInfo>& cols, size_t rows, Ids ids = Ids::kFill);

// Column values written into slots that keep their room: a batch insert
// refills the same slots for every batch, so a text is copied into the
// string the slot already holds and allocates only when it outgrows it.
inline void SetText(Value& slot, std::string_view text) {
  if (auto* s = std::get_if<std::string>(&slot)) s->assign(text);
  else slot.emplace<std::string>(text);
}
template <class T>
void SetValue(Value& slot, const T& v) {
  slot = ToValue(v);  // numbers and NULLs
}
inline void SetValue(Value& slot, const std::string& v) { SetText(slot, v); }
template <class Tag>
void SetValue(Value& slot, const models::TextEnum<Tag>& v) {
  SetText(slot, v.value);
}
inline void SetValue(Value& slot, const models::StringArray& v) {
  if (v.null) {
    slot = nullptr;
    return;
  }
  auto* s = std::get_if<std::string>(&slot);
  if (!s) s = &slot.emplace<std::string>();
  models::EncodeArrayLiteral(v, s);
}

// Inserts records of R in statements of `batch` rows, with every stored
// field (zero ones included); fills CreatedAt and UpdatedAt (one time for
// all the records it inserts), and ID unless `ids` is kSkip (then ID stays
// as it was). Every full batch runs one statement, prepared on the first,
// with one vector of values refilled in place; a shorter batch runs one of
// its own. The inserter must not outlive the executor.
template <class R>
class BatchInserter {
 public:
  BatchInserter(Executor& ex, size_t batch, Ids ids = Ids::kFill)
      : ex_(ex), batch_(batch), ids_(ids), now_(models::Time::Now()), now_text_(now_.DbText()) {}

  // One statement of the `n` records at `recs` (1 to `batch` of them).
  util::Status Insert(R* recs, size_t n) {
    size_t arg = 0;
    for (size_t i = 0; i < n; ++i) {
      ForEachStored(recs[i], [&](const models::Column& col, auto& value) {
        if (col.has(models::Column::kPrimaryKey)) return;
        if (arg == args_.size()) args_.emplace_back();
        Value& slot = args_[arg++];
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, models::Time>) {
          if (col.has(models::Column::kAutoCreateTime) && value.IsZero()) value = now_;
          if (value == now_) {  // most rows take it twice: formatted once
            SetText(slot, now_text_);
            return;
          }
        }
        SetValue(slot, value);
      });
    }
    args_.resize(arg);
    std::unique_ptr<Statement> shorter;
    std::unique_ptr<Statement>& stmt = n == batch_ ? full_ : shorter;
    if (!stmt) {
      auto prepared = ex_.Prepare(InsertSql(R::kTable, ColumnsOf<R>(), n, ids_));
      if (!prepared.ok()) return prepared.status();
      stmt = std::move(prepared).value();
    }
    size_t i = 0;
    return stmt->Query(args_, [&](const Row& row) {
      if (i < n) recs[i++].ID = static_cast<uint64_t>(row.Int(0));
    });
  }

 private:
  Executor& ex_;
  const size_t batch_;
  const Ids ids_;
  const models::Time now_;
  const std::string now_text_;
  std::unique_ptr<Statement> full_;  // prepared for the first full batch
  std::vector<Value> args_;
};

// Inserts the records in statements of at most `batch` rows each (see
// BatchInserter): every full batch first, then the rest.
template <class R>
util::Status CreateInBatches(Executor& ex, std::vector<R>& recs, size_t batch, Ids ids = Ids::kFill) {
  BatchInserter<R> inserter(ex, batch, ids);
  for (size_t start = 0; start < recs.size(); start += batch) {
    util::Status s = inserter.Insert(&recs[start], std::min(batch, recs.size() - start));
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
