#include "tools/db/record.h"

namespace db {
namespace {

// Rows of one backup share their times, so the text of the last time read on
// this thread is kept with its value: a repeated text is compared, not parsed
// again. The stored form carries its offset, so the value does not depend on
// the local zone.
std::optional<models::Time> ParseStoredTime(std::string_view text) {
  thread_local std::string last_text;
  thread_local models::Time last_time;
  thread_local bool have_last = false;
  if (have_last && text == last_text) return last_time;
  std::optional<models::Time> t = models::Time::ParseDbText(text);
  if (t) {
    last_text.assign(text);
    last_time = *t;
    have_last = true;
  }
  return t;
}

}  // namespace

// SQLite reads NULL as 0 and as no text, so the plain columns need no test
// for it; the codecs below do, NULL having a meaning of its own there.

util::Status FromColumn(const Row& row, int i, uint64_t* out) {
  *out = static_cast<uint64_t>(row.Int(i));
  return util::Status();
}

util::Status FromColumn(const Row& row, int i, int64_t* out) {
  *out = row.Int(i);
  return util::Status();
}

util::Status FromColumn(const Row& row, int i, std::string* out) {
  out->assign(row.TextView(i));
  return util::Status();
}

util::Status FromColumn(const Row& row, int i, models::Time* out) {
  if (row.IsNull(i)) {
    *out = models::Time();
    return util::Status();
  }
  const std::string_view text = row.TextView(i);
  auto t = ParseStoredTime(text);
  if (!t) return TimeTextError(text);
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

util::StatusOr<std::optional<std::string_view>> ArrayText(const Row& row, int i) {
  if (row.IsText(i)) return std::optional<std::string_view>(row.TextView(i));  // one type test for the usual text
  if (row.IsNull(i)) return std::optional<std::string_view>();
  return util::Status::Error("pq: unable to parse array; expected text or bytes");
}

util::Status FromColumn(const Row& row, int i, models::StringArray* out) {
  util::StatusOr<std::optional<std::string_view>> text = ArrayText(row, i);
  if (!text.ok()) return text.status();
  if (!text->has_value()) {
    *out = models::StringArray::Null();
    return util::Status();
  }
  // Decoded into the strings the record already holds, which keep their room.
  return models::DecodeArrayLiteral(**text, out);
}

}  // namespace db
