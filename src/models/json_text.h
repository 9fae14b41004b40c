#ifndef ADDRIX_MODELS_JSON_TEXT_H_
#define ADDRIX_MODELS_JSON_TEXT_H_

// JSON text of described records written straight into a string, without
// building a document first. The bytes are exactly those of the document
// form (json_codec.h) serialised compactly with non-ASCII kept and invalid
// UTF-8 replaced by U+FFFD, which is how answers have always been written:
// same keys, order, escapes and omitted fields.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "models/json_codec.h"

namespace models {

// Appends `s` as a JSON string: quotes, backslashes and control characters
// escaped, and each invalid UTF-8 sequence replaced by U+FFFD (a bad lead
// byte alone, or the valid-looking prefix of a cut sequence, the byte that
// cut it being read again).
void AppendJsonString(std::string* out, std::string_view s);
// The most bytes AppendJsonString writes of `n` bytes: each byte escaped as
// \u00XX (a replaced byte takes three), and the quotes.
constexpr size_t JsonStringBound(size_t n) { return 6 * n + 2; }
// As AppendJsonString, into room made ahead for JsonStringBound(s.size())
// bytes at `p`; returns the end of what it wrote.
char* WriteJsonString(char* p, std::string_view s);

// ---- values ----------------------------------------------------------------
void AppendJsonValue(std::string* out, uint64_t v);
void AppendJsonValue(std::string* out, int64_t v);
inline void AppendJsonValue(std::string* out, unsigned v) { AppendJsonValue(out, uint64_t{v}); }
inline void AppendJsonValue(std::string* out, bool v) { out->append(v ? "true" : "false"); }
inline void AppendJsonValue(std::string* out, const std::string& v) { AppendJsonString(out, v); }
// The RFC 3339 form holds only digits, letters and punctuation that need no
// escape.
inline void AppendJsonValue(std::string* out, const Time& v) {
  out->push_back('"');
  v.AppendRfc3339(out);
  out->push_back('"');
}
inline void AppendJsonValue(std::string* out, const NullTime& v) {
  if (v.valid) AppendJsonValue(out, v.time);
  else out->append("null");
}
inline void AppendJsonValue(std::string* out, const NullBool& v) { AppendJsonValue(out, v.Valid && v.Bool); }
void AppendJsonValue(std::string* out, const StringArray& v);  // absent or empty: []
template <class Tag>
void AppendJsonValue(std::string* out, const TextEnum<Tag>& v) { AppendJsonString(out, v.value); }
void AppendJsonValue(std::string* out, const std::vector<uint64_t>& v);
inline void AppendJsonValue(std::string* out, const std::optional<bool>& v) {
  if (v) AppendJsonValue(out, *v);
  else out->append("null");
}
void AppendJsonValue(std::string* out, const nlohmann::json& v);
void AppendJsonValue(std::string* out, const OrderedJson& v);

// ---- records ---------------------------------------------------------------
// `"key":` of every field of R, escaped once per type ("" for skipped fields).
// A key written twice would make an object the document form writes once: a
// description with one is a programming error.
template <class R>
const std::vector<std::string>& JsonKeyTextsOf() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k;
    for (const FieldInfo& f : FieldsOf<R>()) {
      std::string text;
      if (!f.json.skipped()) {
        AppendJsonString(&text, f.json.name);
        text += ':';
        if (std::find(k.begin(), k.end(), text) != k.end()) {
          throw std::logic_error(std::string(R::kTypeName) + ": JSON key " + text + " twice");
        }
      }
      k.push_back(std::move(text));
    }
    return k;
  }();
  return keys;
}

// As AppendJson, with `append_value(out, value)` writing each written
// field's value: a caller may write one field from elsewhere (a page's items
// already written as text) and leave the rest to AppendJsonValue. Which
// fields are written and their keys stay the record's.
template <class R, class AppendValue>
void AppendJsonWith(std::string* out, const R& rec, AppendValue&& append_value) {
  const std::vector<std::string>& keys = JsonKeyTextsOf<R>();
  size_t i = 0;
  bool first = true;
  out->push_back('{');
  ForEachField(rec, [&](const FieldInfo& f, const auto& value) {
    const std::string& key = keys[i++];
    if (f.json.skipped() || (f.json.omitempty && IsEmptyValue(value))) return;
    if (!first) out->push_back(',');
    first = false;
    out->append(key);
    append_value(out, value);
  });
  out->push_back('}');
}

template <class R>
void AppendJson(std::string* out, const R& rec) {
  AppendJsonWith(out, rec, [](std::string* o, const auto& value) { AppendJsonValue(o, value); });
}

template <class R>
std::string ToJsonText(const R& rec) {
  std::string out;
  AppendJson(&out, rec);
  return out;
}

// Writes times as AppendJsonValue does, keeping the last one with its text:
// the records of one answer mostly share their times (a backup's contacts
// were stored at one instant). One answer, in which the local zone does not
// change, uses one.
class TimeJsonWriter {
 public:
  void Append(std::string* out, const Time& t) {
    if (!have_last_ || !(t == last_)) {
      last_text_.clear();
      AppendJsonValue(&last_text_, t);
      last_ = t;
      have_last_ = true;
    }
    out->append(last_text_);
  }

 private:
  Time last_;
  std::string last_text_;
  bool have_last_ = false;
};

template <class R>
std::string ToJsonArrayText(const std::vector<R>& recs) {
  std::string out = "[";
  TimeJsonWriter times;
  auto append_value = [&](std::string* o, const auto& value) {
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, Time>) times.Append(o, value);
    else AppendJsonValue(o, value);
  };
  for (size_t i = 0; i < recs.size(); ++i) {
    if (i > 0) out.push_back(',');
    AppendJsonWith(&out, recs[i], append_value);
    // Records of one answer are much alike: room for all after the first.
    if (i == 0) out.reserve(out.size() * recs.size() + out.size() / 4 * recs.size() + 2);
  }
  out.push_back(']');
  return out;
}

}  // namespace models

#endif  // ADDRIX_MODELS_JSON_TEXT_H_
