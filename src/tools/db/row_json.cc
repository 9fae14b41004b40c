/*
 * Appends column values as JSON to a row buffer that grows ahead of each write. Numbers, texts and
 * list elements reserve the most they can take, write unchecked, then commit their real end. The
 * last time text is remembered with its JSON, so a run of equal times is parsed and formatted
 * once.
 */
#include "tools/db/row_json.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace db {

void RowText::Put(std::string_view s) {
  std::memcpy(Room(s.size()), s.data(), s.size());
  used_ += s.size();
}

void RowText::Grow(size_t n) {
  // At least doubles, or jumps to the need when that is larger: with 1000 of 1024 bytes used, 100
  // more give 2048 and 3000 more give 4000. A pointer from an earlier Room is invalid afterwards.
  const size_t room = std::max({size_t{1024}, room_ * 2, used_ + n});
  auto bytes = std::make_unique_for_overwrite<char[]>(room);
  if (used_ > 0) std::memcpy(bytes.get(), bytes_.get(), used_);
  bytes_ = std::move(bytes);
  room_ = room;
}

namespace {

template <class Int>
void WriteInt(Int v, RowText* out) {
  // The longest 64-bit value, -9223372036854775808, takes 20 characters, so to_chars cannot run
  // out of room.
  char* p = out->Room(24);
  out->Commit(std::to_chars(p, p + 24, v).ptr);
}

}  // namespace

void ColumnJsonWriter::AppendInt(const Row& row, int i, RowText* out) { WriteInt(row.Int(i), out); }

void ColumnJsonWriter::AppendUint(const Row& row, int i, RowText* out) {
  WriteInt(static_cast<uint64_t>(row.Int(i)), out);
}

void ColumnJsonWriter::AppendText(const Row& row, int i, RowText* out) {
  const std::string_view text = row.TextView(i);
  out->Commit(models::WriteJsonString(out->Room(models::JsonStringBound(text.size())), text));
}

util::Status ColumnJsonWriter::AppendTime(const Row& row, int i, RowText* out) {
  const std::string_view text = row.TextView(i);
  if (have_last_time_ && text == last_time_text_) {
    out->Put(last_time_json_);
    return util::Status();
  }
  // NULL reads as the zero time; an empty text does not read.
  models::Time t;
  if (!text.empty() || !row.IsNull(i)) {
    std::optional<models::Time> parsed = models::Time::ParseDbText(text);
    if (!parsed) return TimeTextError(text);
    t = *parsed;
  }
  // Reached only after a good parse or NULL, so a text that fails leaves the remembered pair
  // intact.
  last_time_json_.clear();
  models::AppendJsonValue(&last_time_json_, t);
  // NULL is not kept: its empty text would stand for the empty text too.
  have_last_time_ = !text.empty();
  if (have_last_time_) last_time_text_.assign(text);
  out->Put(last_time_json_);
  return util::Status();
}

util::Status ColumnJsonWriter::AppendStringArray(const Row& row, int i, RowText* out) {
  out->Put('[');
  bool first = true;
  util::Status s = ForEachArrayElement(row, i, [&](std::string_view elem) {
    // The extra byte is for the comma, written under the same reservation as the element.
    char* p = out->Room(models::JsonStringBound(elem.size()) + 1);
    if (!first) *p++ = ',';
    first = false;
    out->Commit(models::WriteJsonString(p, elem));
  });
  out->Put(']');  // an absent list is written as an empty one
  return s;
}

}  // namespace db
