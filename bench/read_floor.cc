/*
 * Streams the rows of one prepared SQLite query into a caller's buffer as a JSON array. Open works
 * out once where each output field sits in the query's result, and Read walks the same field table
 * for every row, so both depend on the order of kFields. All reads on one object share its
 * statement, so they must not overlap.
 */
#include "bench/read_floor.h"

#include <charconv>
#include <cstring>
#include <string_view>

namespace bench {
namespace {

// The written fields: JSON key and stored column, in the answer's order.
// deviceModel has no column; it is written empty, between deviceId and
// syncHistoryId.
enum Kind { kInt, kText, kLiteral };
struct Field {
  const char* key;
  const char* column;
  Kind kind;
};
// Each key carries its own punctuation: the first opens the object and the others begin with a
// comma, so Read adds only the value after each key and the closing brace. The length must match
// columns_ in the header.
constexpr Field kFields[9] = {
    {"{\"id\":", "id", kInt},
    {",\"createdAt\":", "createdAt", kText},
    {",\"updatedAt\":", "updatedAt", kText},
    {",\"userId\":", "user_id", kText},
    {",\"deviceId\":", "device_id", kText},
    {",\"deviceModel\":\"\",\"syncHistoryId\":", "sync_history_id", kInt},
    {",\"nativeId\":", "native_id", kText},
    {",\"name\":", "name", kText},
    {",\"phones\":", "phones", kLiteral},
};

void AppendQuoted(std::string* out, std::string_view s) {
  out->push_back('"');
  size_t from = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out->append(s.data() + from, i - from);
    static constexpr char kHex[] = "0123456789abcdef";
    const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(c));
    } else {
      out->append(escaped, sizeof escaped);
    }
    from = i + 1;
  }
  out->append(s.data() + from, s.size() - from);
  out->push_back('"');
}

std::string_view TextOf(sqlite3_stmt* stmt, int i) {
  // The text call comes first because it may convert the value, and the byte count must be that of
  // the converted text.
  const unsigned char* p = sqlite3_column_text(stmt, i);
  return p ? std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(stmt, i)))
           : std::string_view();
}

}  // namespace

std::unique_ptr<ReadFloor> ReadFloor::Open(const std::string& db_path, const std::string& select,
                                           std::string* error) {
  std::unique_ptr<ReadFloor> f(new ReadFloor());
  if (sqlite3_open_v2(db_path.c_str(), &f->db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(f->db_, select.c_str(), static_cast<int>(select.size()), &f->stmt_, nullptr) != SQLITE_OK) {
    *error = sqlite3_errmsg(f->db_);
    return nullptr;
  }
  for (size_t k = 0; k < std::size(kFields); ++k) {
    f->columns_[k] = -1;
    for (int i = 0; i < sqlite3_column_count(f->stmt_); ++i) {
      if (std::strcmp(sqlite3_column_name(f->stmt_, i), kFields[k].column) == 0) f->columns_[k] = i;
    }
    if (f->columns_[k] < 0) {
      *error = std::string("the query selects no column ") + kFields[k].column;
      return nullptr;
    }
  }
  return f;
}

ReadFloor::~ReadFloor() {
  sqlite3_finalize(stmt_);
  sqlite3_close_v2(db_);
}

bool ReadFloor::Read(const std::string& user_id, int64_t history_id, std::string* out) {
  out->assign("[");
  // SQLITE_STATIC binds the text without a copy; user_id stays alive through the steps below.
  sqlite3_bind_text(stmt_, 1, user_id.data(), static_cast<int>(user_id.size()), SQLITE_STATIC);
  sqlite3_bind_int64(stmt_, 2, history_id);
  int rc;
  while ((rc = sqlite3_step(stmt_)) == SQLITE_ROW) {
    if (out->size() > 1) out->push_back(',');
    for (size_t k = 0; k < std::size(kFields); ++k) {
      out->append(kFields[k].key);
      const int i = columns_[k];
      switch (kFields[k].kind) {
        case kInt: {
          char digits[24];
          out->append(digits, std::to_chars(digits, digits + sizeof digits, sqlite3_column_int64(stmt_, i)).ptr);
          break;
        }
        case kText:
          AppendQuoted(out, TextOf(stmt_, i));
          break;
        case kLiteral: {
          // The stored literal {1,2} becomes [1,2]. Anything shorter than two bytes, NULL
          // included, gives [].
          std::string_view literal = TextOf(stmt_, i);
          out->push_back('[');
          if (literal.size() >= 2) out->append(literal.substr(1, literal.size() - 2));
          out->push_back(']');
          break;
        }
      }
    }
    out->push_back('}');
  }
  out->push_back(']');
  // The statement must be reset before the next Read can bind to it. The result comes from rc, the
  // last step's own code.
  sqlite3_reset(stmt_);
  return rc == SQLITE_DONE;
}

}  // namespace bench
