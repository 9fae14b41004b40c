#include "tools/db/record.h"

namespace db {

bool FromColumn(const Row& row, int i, uint64_t* out, std::string* error) {
  *out = row.IsNull(i) ? 0 : static_cast<uint64_t>(row.Int(i));
  return true;
}

bool FromColumn(const Row& row, int i, int64_t* out, std::string* error) {
  *out = row.IsNull(i) ? 0 : row.Int(i);
  return true;
}

bool FromColumn(const Row& row, int i, std::string* out, std::string* error) {
  *out = row.IsNull(i) ? std::string() : row.Text(i);
  return true;
}

bool FromColumn(const Row& row, int i, models::Time* out, std::string* error) {
  if (row.IsNull(i)) {
    *out = models::Time();
    return true;
  }
  auto t = models::Time::ParseDbText(row.Text(i));
  if (!t) {
    *error = "unsupported time text " + row.Text(i);
    return false;
  }
  *out = *t;
  return true;
}

bool FromColumn(const Row& row, int i, models::NullTime* out, std::string* error) {
  if (row.IsNull(i)) {
    *out = models::NullTime{};
    return true;
  }
  out->valid = true;
  return FromColumn(row, i, &out->time, error);
}

bool FromColumn(const Row& row, int i, models::NullBool* out, std::string* error) {
  if (row.IsNull(i)) {
    *out = models::NullBool{};
    return true;
  }
  *out = models::NullBool::Of(row.Int(i) != 0);
  return true;
}

bool FromColumn(const Row& row, int i, models::StringArray* out, std::string* error) {
  if (row.IsNull(i)) {
    *out = models::StringArray::Null();
    return true;
  }
  if (!row.IsText(i)) {
    *error = "pq: unable to parse array; expected text or bytes";
    return false;
  }
  return models::DecodeArrayLiteral(row.Text(i), out, error);
}

}  // namespace db
