#ifndef ADDRIX_TOOLS_DB_RECORD_H_
#define ADDRIX_TOOLS_DB_RECORD_H_

// Mapping between described records (models/field.h) and table rows: the
// column list, the value of each column, reading a row back, and the
// equality conditions made of a record's non-zero fields.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/enums.h"
#include "models/fields.h"
#include "models/null_bool.h"
#include "models/string_array.h"
#include "models/time.h"
#include "tools/db/database.h"
#include "tools/db/value.h"

namespace db {

// ---- column values ----------------------------------------------------------
inline Value ToValue(uint64_t v) { return static_cast<int64_t>(v); }
inline Value ToValue(int64_t v) { return v; }
inline Value ToValue(const std::string& v) { return v; }
inline Value ToValue(const models::Time& v) { return v.DbText(); }
inline Value ToValue(const models::NullTime& v) {
  return v.valid ? Value(v.time.DbText()) : Value(nullptr);
}
inline Value ToValue(const models::NullBool& v) {
  return v.Valid ? Value(int64_t{v.Bool ? 1 : 0}) : Value(nullptr);
}
inline Value ToValue(const models::StringArray& v) {
  auto text = models::EncodeArrayLiteral(v);
  return text ? Value(*text) : Value(nullptr);
}
template <class Tag>
Value ToValue(const models::TextEnum<Tag>& v) { return v.value; }

// Zero values: left out of conditions and of updates.
inline bool IsZero(uint64_t v) { return v == 0; }
inline bool IsZero(int64_t v) { return v == 0; }
inline bool IsZero(const std::string& v) { return v.empty(); }
inline bool IsZero(const models::Time& v) { return v.IsZero(); }
inline bool IsZero(const models::NullTime& v) { return !v.valid; }
inline bool IsZero(const models::NullBool& v) { return !v.Valid && !v.Bool; }
inline bool IsZero(const models::StringArray& v) { return v.items.empty(); }
template <class Tag>
bool IsZero(const models::TextEnum<Tag>& v) { return v.value.empty(); }

// Reading a column; an error when the stored value does not fit.
util::Status FromColumn(const Row& row, int i, uint64_t* out);
util::Status FromColumn(const Row& row, int i, int64_t* out);
util::Status FromColumn(const Row& row, int i, std::string* out);
util::Status FromColumn(const Row& row, int i, models::Time* out);
util::Status FromColumn(const Row& row, int i, models::NullTime* out);
util::Status FromColumn(const Row& row, int i, models::NullBool* out);
util::Status FromColumn(const Row& row, int i, models::StringArray* out);
template <class Tag>
util::Status FromColumn(const Row& row, int i, models::TextEnum<Tag>* out) {
  return FromColumn(row, i, &out->value);
}

// Hands each element of the list in column i to `fn` as it is read, without
// collecting them: the elements FromColumn reads into a StringArray (none
// for NULL), and its error. The view is valid only during the call.
template <class Fn>
util::Status ForEachArrayElement(const Row& row, int i, Fn&& fn);

// The text of the list in column i: nullopt for NULL, an error for a number.
util::StatusOr<std::optional<std::string_view>> ArrayText(const Row& row, int i);

template <class Fn>
util::Status ForEachArrayElement(const Row& row, int i, Fn&& fn) {
  util::StatusOr<std::optional<std::string_view>> text = ArrayText(row, i);
  if (!text.ok() || !text->has_value()) return text.status();
  models::ArrayLiteralReader reader(**text);
  std::string_view elem;
  while (reader.Next(&elem)) fn(elem);
  return reader.status();
}

// ---- the columns of a record type -------------------------------------------
struct ColumnInfo {
  std::string name;
  std::string sql_type;
  uint32_t flags = 0;
};

template <class R>
const std::vector<ColumnInfo>& ColumnsOf() {
  static const std::vector<ColumnInfo> cols = [] {
    std::vector<ColumnInfo> c;
    for (const models::FieldInfo& f : models::FieldsOf<R>()) {
      if (f.column.stored()) c.push_back(ColumnInfo{f.column.name, f.column.sql_type, f.column.flags});
    }
    return c;
  }();
  return cols;
}

// Calls fn(column, member value) for every stored field of `rec`.
template <class R, class Fn>
void ForEachStored(R& rec, Fn fn) {
  models::ForEachField(rec, [&](const models::FieldInfo& f, auto& value) {
    if (f.column.stored()) fn(f.column, value);
  });
}

// The error of a stored time text that does not read as a time.
inline util::Status TimeTextError(std::string_view text) {
  return util::Status::Error("unsupported time text " + std::string(text));
}

// The error of a row whose column `column` does not read as its field's type.
inline util::Status ScanError(std::string_view column, const util::Status& s) {
  return util::Status::Error("sql: Scan error on column \"" + std::string(column) + "\": " + s.message());
}

// Reads rows of one query into records. The column of each stored field is
// looked up by name once, on the first row, not again for every row.
template <class R>
class RowReader {
 public:
  util::Status Read(const Row& row, R* rec) {
    if (columns_.empty()) {
      for (const ColumnInfo& c : ColumnsOf<R>()) columns_.push_back(row.ColumnIndex(c.name));
    }
    util::Status status;
    size_t field = 0;
    ForEachStored(*rec, [&](const models::Column& col, auto& value) {
      int i = columns_[field++];
      if (!status.ok() || i < 0) return;
      util::Status s = FromColumn(row, i, &value);
      if (!s.ok()) status = ScanError(col.name, s);
    });
    return status;
  }

 private:
  std::vector<int> columns_;  // column index of each stored field, -1 when absent
};

// Fills `rec` from a row selected with all its columns.
template <class R>
util::Status ReadRow(const Row& row, R* rec) {
  return RowReader<R>().Read(row, rec);
}

// "`a` = ? AND `b` = ?" over the record's non-zero stored fields; empty text
// when every field is zero.
template <class R>
Sql Where(const R& rec) {
  Sql sql;
  ForEachStored(rec, [&](const models::Column& col, const auto& value) {
    if (IsZero(value)) return;
    if (!sql.text.empty()) sql.text += " AND ";
    sql.text += "`" + std::string(R::kTable) + "`.`" + col.name + "` = ?";
    sql.args.push_back(ToValue(value));
  });
  return sql;
}

}  // namespace db

#endif  // ADDRIX_TOOLS_DB_RECORD_H_
