#include "tools/db/record.h"

namespace db {

util::Status FromColumn(const Row& row, int i, uint64_t* out) {
  *out = row.IsNull(i) ? 0 : static_cast<uint64_t>(row.Int(i));
  return util::Status();
}

util::Status FromColumn(const Row& row, int i, int64_t* out) {
  *out = row.IsNull(i) ? 0 : row.Int(i);
  return util::Status();
}

util::Status FromColumn(const Row& row, int i, std::string* out) {
  *out = row.IsNull(i) ? std::string() : row.Text(i);
  return util::Status();
}

util::Status FromColumn(const Row& row, int i, models::Time* out) {
  if (row.IsNull(i)) {
    *out = models::Time();
    return util::Status();
  }
  const std::string text = row.Text(i);
  auto t = models::Time::ParseDbText(text);
  if (!t) return util::Status::Error("unsupported time text " + text);
  *out = *t;
  return util::Status();
}

util::Status FromColumn(const Row& row, int i, models::NullTime* out) {
  if (row.IsNull(i)) {
    *out = models::NullTime{};
    return util::Status();
  }
  out->valid = true;
  return FromColumn(row, i, &out->time);
}

util::Status FromColumn(const Row& row, int i, models::NullBool* out) {
  if (row.IsNull(i)) {
    *out = models::NullBool{};
    return util::Status();
  }
  *out = models::NullBool::Of(row.Int(i) != 0);
  return util::Status();
}

util::Status FromColumn(const Row& row, int i, models::StringArray* out) {
  if (row.IsNull(i)) {
    *out = models::StringArray::Null();
    return util::Status();
  }
  if (!row.IsText(i)) return util::Status::Error("pq: unable to parse array; expected text or bytes");
  auto a = models::DecodeArrayLiteral(row.Text(i));
  if (!a.ok()) return a.status();
  *out = std::move(a).value();
  return util::Status();
}

}  // namespace db
