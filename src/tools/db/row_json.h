#ifndef ADDRIX_TOOLS_DB_ROW_JSON_H_
#define ADDRIX_TOOLS_DB_ROW_JSON_H_

// Rows written as the JSON of their records straight from the columns: the
// bytes that AppendJson (models/json_text.h) writes of the record RowReader
// reads, and the same scan errors, without making the record in between.
// Long answers (the thousands of contacts of one backup) are written so.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "models/json_text.h"
#include "tools/db/helpers.h"

namespace db {

// The text of one row as it is written: room made ahead of each value, so
// that the value's bytes go in with no check of their own, and the row then
// goes to the answer in one copy. Its room is kept from row to row.
class RowText {
 public:
  // Room for `n` more bytes; Commit(end) keeps what was written up to `end`.
  char* Room(size_t n) {
    if (n > room_ - used_) Grow(n);
    return bytes_.get() + used_;
  }
  void Commit(const char* end) { used_ = static_cast<size_t>(end - bytes_.get()); }
  void Put(char c) {
    *Room(1) = c;
    ++used_;
  }
  void Put(std::string_view s);
  std::string_view view() const { return {bytes_.get(), used_}; }
  void clear() { used_ = 0; }

 private:
  void Grow(size_t n);
  std::unique_ptr<char[]> bytes_;
  size_t used_ = 0, room_ = 0;
};

// Writes single columns as JSON values. It keeps the last stored time text
// with its JSON form, as the rows of one answer mostly share their times; so
// one writer serves one answer, in which the local zone does not change.
class ColumnJsonWriter {
 public:
  // The column as the value its type reads (record.h's FromColumn) would be
  // written; a value that does not read is an error, and then part of it may
  // have been written.
  void AppendInt(const Row& row, int i, RowText* out);
  void AppendUint(const Row& row, int i, RowText* out);
  void AppendText(const Row& row, int i, RowText* out);
  util::Status AppendTime(const Row& row, int i, RowText* out);
  util::Status AppendStringArray(const Row& row, int i, RowText* out);

 private:
  std::string last_time_text_;
  std::string last_time_json_;
  bool have_last_time_ = false;
};

// Writes rows of one query as JSON objects of R.
template <class R>
class RowJsonWriter {
 public:
  // Appends the object of `row` to `out`; a column that does not read stops
  // it with RowReader's error, and then nothing of the row is appended.
  util::Status Append(const Row& row, std::string* out) {
    static const R proto{};  // the values of fields without a column
    return Append(row, out, proto);
  }

  // As Append, with the fields that have no column (a device model filled
  // from elsewhere) written as `unstored` holds them.
  util::Status Append(const Row& row, std::string* out, const R& unstored) {
    if (columns_.empty()) {
      for (const models::FieldInfo& f : models::FieldsOf<R>()) {
        columns_.push_back(f.column.stored() ? row.ColumnIndex(f.column.name) : -1);
      }
    }
    const std::vector<std::string>& keys = models::JsonKeyTextsOf<R>();
    util::Status status;
    size_t field = 0;
    bool first = true;
    text_.clear();
    auto key = [&](size_t k) {
      if (!first) text_.Put(',');
      first = false;
      text_.Put(keys[k]);
    };
    // A value written as AppendJsonValue writes it, through a string.
    auto value = [&](const auto& v) {
      other_.clear();
      models::AppendJsonValue(&other_, v);
      text_.Put(other_);
    };
    text_.Put('{');
    models::ForEachField(unstored, [&](const models::FieldInfo& f, const auto& constructed) {
      using T = std::decay_t<decltype(constructed)>;
      const size_t k = field++;
      const int i = columns_[k];
      if (!status.ok()) return;
      if (i < 0) {  // as RowReader leaves it: as constructed
        if (f.json.skipped() || (f.json.omitempty && models::IsEmptyValue(constructed))) return;
        key(k);
        value(constructed);
        return;
      }
      constexpr bool kDirect = std::is_same_v<T, uint64_t> || std::is_same_v<T, int64_t> ||
                               std::is_same_v<T, std::string> || std::is_same_v<T, models::Time> ||
                               std::is_same_v<T, models::StringArray>;
      if (!kDirect || f.json.skipped() || f.json.omitempty) {
        // Read as RowReader reads it (a field left out of the JSON still
        // fails the row when its column does not read).
        T read{};
        util::Status s = FromColumn(row, i, &read);
        if (!s.ok()) {
          status = ScanError(f.column.name, s);
          return;
        }
        if (f.json.skipped() || (f.json.omitempty && models::IsEmptyValue(read))) return;
        key(k);
        value(read);
        return;
      }
      key(k);
      util::Status s;
      if constexpr (std::is_same_v<T, uint64_t>) columns_json_.AppendUint(row, i, &text_);
      else if constexpr (std::is_same_v<T, int64_t>) columns_json_.AppendInt(row, i, &text_);
      else if constexpr (std::is_same_v<T, std::string>) columns_json_.AppendText(row, i, &text_);
      else if constexpr (std::is_same_v<T, models::Time>) s = columns_json_.AppendTime(row, i, &text_);
      else if constexpr (std::is_same_v<T, models::StringArray>) s = columns_json_.AppendStringArray(row, i, &text_);
      if (!s.ok()) status = ScanError(f.column.name, s);
    });
    text_.Put('}');
    if (status.ok()) out->append(text_.view());
    return status;
  }

 private:
  std::vector<int> columns_;  // column index of each field, -1 when not stored or not selected
  ColumnJsonWriter columns_json_;
  RowText text_;       // the row being written
  std::string other_;  // a value written through AppendJsonValue
};

// The JSON array of a cursor's rows written in pieces: each call of Fill
// appends the next rows to a piece until it holds `piece_bytes` or the rows
// end, and closes the array after the last. Together the pieces are the
// text FindJsonArray writes of the same rows. `unstored(row)` gives the
// values of the fields without a column for that row (the default ones
// when not given).
template <class R>
class JsonArrayPieces {
 public:
  using Unstored = std::function<const R&(const Row&)>;
  JsonArrayPieces(std::unique_ptr<Cursor> cursor, size_t piece_bytes, Unstored unstored = nullptr)
      : cursor_(std::move(cursor)), piece_bytes_(piece_bytes), unstored_(std::move(unstored)) {}

  // Appends the next piece to `*out`; `*last` is set with the one that ends
  // the array. After an error `*out` holds no meaning.
  util::Status Fill(std::string* out, bool* last) {
    if (!opened_) out->push_back('[');
    opened_ = true;
    const size_t limit = out->size() + piece_bytes_;
    while (out->size() < limit) {
      bool has_row = false;
      if (util::Status s = cursor_->Next(&has_row); !s.ok()) return s;
      if (!has_row) {
        out->push_back(']');
        *last = true;
        cursor_.reset();  // the connection goes back now
        return {};
      }
      if (rows_++ > 0) out->push_back(',');
      const Row& row = cursor_->row();
      util::Status s = unstored_ ? writer_.Append(row, out, unstored_(row)) : writer_.Append(row, out);
      if (!s.ok()) return s;
    }
    return {};
  }

 private:
  std::unique_ptr<Cursor> cursor_;
  const size_t piece_bytes_;
  Unstored unstored_;
  RowJsonWriter<R> writer_;
  bool opened_ = false;  // '[' written
  size_t rows_ = 0;      // rows written
};

// The JSON array of the rows matching `q`: the text ToJsonArrayText writes
// of the records Find loads, written as the rows come. On an error `*out`
// holds no meaning.
template <class R>
util::Status FindJsonArray(Executor& ex, const Query& q, std::string* out) {
  Sql sql;
  sql.text = SelectSql(R::kTable, q, &sql.args);
  out->assign("[");
  RowJsonWriter<R> writer;
  util::Status read;
  util::Status s = ex.Query(sql, [&](const Row& row) {
    if (!read.ok()) return;
    if (out->size() > 1) out->push_back(',');  // an object writes at least "{}"
    read = writer.Append(row, out);
  });
  if (s.ok()) s = read;
  out->push_back(']');
  return s;
}

}  // namespace db

#endif  // ADDRIX_TOOLS_DB_ROW_JSON_H_
