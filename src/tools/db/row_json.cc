#include "tools/db/row_json.h"

namespace db {

void ColumnJsonWriter::AppendInt(const Row& row, int i, std::string* out) {
  models::AppendJsonValue(out, row.Int(i));
}

void ColumnJsonWriter::AppendUint(const Row& row, int i, std::string* out) {
  models::AppendJsonValue(out, static_cast<uint64_t>(row.Int(i)));
}

void ColumnJsonWriter::AppendText(const Row& row, int i, std::string* out) {
  models::AppendJsonString(out, row.TextView(i));
}

util::Status ColumnJsonWriter::AppendTime(const Row& row, int i, std::string* out) {
  const std::string_view text = row.TextView(i);
  if (have_last_time_ && text == last_time_text_) {
    out->append(last_time_json_);
    return util::Status();
  }
  // NULL reads as the zero time; an empty text does not read.
  models::Time t;
  if (!text.empty() || !row.IsNull(i)) {
    std::optional<models::Time> parsed = models::Time::ParseDbText(text);
    if (!parsed) return TimeTextError(text);
    t = *parsed;
  }
  last_time_json_.clear();
  models::AppendJsonValue(&last_time_json_, t);
  // NULL is not kept: its empty text would stand for the empty text too.
  have_last_time_ = !text.empty();
  if (have_last_time_) last_time_text_.assign(text);
  out->append(last_time_json_);
  return util::Status();
}

util::Status ColumnJsonWriter::AppendStringArray(const Row& row, int i, std::string* out) {
  out->push_back('[');
  bool first = true;
  util::Status s = ForEachArrayElement(row, i, [&](std::string_view elem) {
    if (!first) out->push_back(',');
    first = false;
    models::AppendJsonString(out, elem);
  });
  out->push_back(']');  // an absent list is written as an empty one
  return s;
}

}  // namespace db
