#ifndef ADDRIX_MODELS_JSON_CODEC_H_
#define ADDRIX_MODELS_JSON_CODEC_H_

// JSON in and out for every described record (see field.h), keyed by the
// json tag of each field, in declaration order with embedded parts first.
// This is the document form; answers are written by json_text.h, which
// gives the same bytes without building the document.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/enums.h"
#include "models/fields.h"
#include "models/null_bool.h"
#include "models/string_array.h"
#include "models/tag.h"
#include "models/time.h"
#include "util/status.h"

namespace models {

using OrderedJson = nlohmann::ordered_json;

// ---- values out -----------------------------------------------------------
inline OrderedJson ToJsonValue(uint64_t v) { return v; }
inline OrderedJson ToJsonValue(int64_t v) { return v; }
inline OrderedJson ToJsonValue(unsigned v) { return v; }
inline OrderedJson ToJsonValue(bool v) { return v; }
inline OrderedJson ToJsonValue(const std::string& v) { return v; }
inline OrderedJson ToJsonValue(const Time& v) { return v.Rfc3339(); }
inline OrderedJson ToJsonValue(const NullTime& v) {
  return v.valid ? OrderedJson(v.time.Rfc3339()) : OrderedJson(nullptr);
}
inline OrderedJson ToJsonValue(const NullBool& v) { return v.Valid && v.Bool; }
inline OrderedJson ToJsonValue(const StringArray& v) {
  OrderedJson a = OrderedJson::array();  // absent or empty lists are [] too
  for (const auto& s : v.items) a.push_back(s);
  return a;
}
template <class Tag>
OrderedJson ToJsonValue(const TextEnum<Tag>& v) { return v.value; }
inline OrderedJson ToJsonValue(const std::vector<uint64_t>& v) {
  OrderedJson a = OrderedJson::array();
  for (auto x : v) a.push_back(x);
  return a;
}
inline OrderedJson ToJsonValue(const std::optional<bool>& v) {
  return v ? OrderedJson(*v) : OrderedJson(nullptr);
}
inline OrderedJson ToJsonValue(const nlohmann::json& v) { return OrderedJson::parse(v.dump()); }
inline OrderedJson ToJsonValue(const OrderedJson& v) { return v; }

// Zero values, as omitempty leaves them out.
template <class T>
bool IsEmptyValue(const T& v) {
  if constexpr (std::is_arithmetic_v<T>) return v == 0;
  else if constexpr (std::is_same_v<T, std::string>) return v.empty();
  else if constexpr (std::is_same_v<T, std::optional<bool>>) return !v.has_value();
  else if constexpr (std::is_same_v<T, std::vector<uint64_t>>) return v.empty();
  else if constexpr (std::is_same_v<T, StringArray>) return v.items.empty();
  else if constexpr (std::is_same_v<T, OrderedJson> || std::is_same_v<T, nlohmann::json>) return v.is_null();
  else if constexpr (requires { v.value; }) return v.value.empty();  // text enums
  else return false;  // records, times and nullable pairs are never empty
}

// The JSON object of a record: its fields in description order under their
// keys, skipped ("-") and omitted empty fields left out.
template <class R>
OrderedJson ToJson(const R& rec) {
  OrderedJson out = OrderedJson::object();
  ForEachField(rec, [&](const FieldInfo& f, const auto& value) {
    if (f.json.skipped() || (f.json.omitempty && IsEmptyValue(value))) return;
    out[f.json.name] = ToJsonValue(value);
  });
  return out;
}

template <class R>
OrderedJson ToJsonArray(const std::vector<R>& recs) {
  OrderedJson out = OrderedJson::array();
  for (const auto& r : recs) out.push_back(ToJson(r));
  return out;
}

// ---- values in ------------------------------------------------------------
// Each returns false when the JSON value does not fit the field's type (null
// fits every type).
bool FromJsonValue(const nlohmann::json& j, uint64_t* out);
bool FromJsonValue(const nlohmann::json& j, int64_t* out);
bool FromJsonValue(const nlohmann::json& j, unsigned* out);
bool FromJsonValue(const nlohmann::json& j, bool* out);
bool FromJsonValue(const nlohmann::json& j, std::string* out);
bool FromJsonValue(const nlohmann::json& j, Time* out);
bool FromJsonValue(const nlohmann::json& j, NullTime* out);
bool FromJsonValue(const nlohmann::json& j, NullBool* out);
bool FromJsonValue(const nlohmann::json& j, StringArray* out);
bool FromJsonValue(const nlohmann::json& j, std::vector<uint64_t>* out);
bool FromJsonValue(const nlohmann::json& j, std::optional<bool>* out);
bool FromJsonValue(const nlohmann::json& j, nlohmann::json* out);
template <class Tag>
bool FromJsonValue(const nlohmann::json& j, TextEnum<Tag>* out) {
  if (j.is_null()) return true;
  return FromJsonValue(j, &out->value);
}

// Finds the value for a key: the exact key first, then one that differs only
// in letter case (as the platform's JSON decoder matches keys).
const nlohmann::json* FindKey(const nlohmann::json& obj, const std::string& key);

// Decodes a JSON object into `rec` (keys it does not know are ignored; null
// changes nothing). A value that does not fit its field is InvalidArgument
// with a decoder-style message.
template <class R>
util::Status FromJson(const nlohmann::json& in, R* rec) {
  if (in.is_null()) return {};
  if (!in.is_object()) {
    return util::Status::InvalidArgument("json: cannot unmarshal " + std::string(in.type_name()) +
                                         " into Go value of type " + R::kTypeName);
  }
  util::Status status;
  ForEachField(*rec, [&](const FieldInfo& f, auto& value) {
    if (!status.ok() || f.json.skipped()) return;
    const nlohmann::json* v = FindKey(in, f.json.name);
    if (v == nullptr || FromJsonValue(*v, &value)) return;
    status = util::Status::InvalidArgument("json: cannot unmarshal " + std::string(v->type_name()) +
                                           " into Go struct field " + R::kTypeName + "." + f.json.name);
  });
  return status;
}

// Parses a request body and decodes it into `rec`; an empty body is an error
// ("EOF"), as is text that is not JSON.
template <class R>
util::Status DecodeJsonBody(const std::string& body, R* rec) {
  if (body.find_first_not_of(" \t\r\n") == std::string::npos) return util::Status::InvalidArgument("EOF");
  nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded()) return util::Status::InvalidArgument("invalid character in JSON body");
  return FromJson(j, rec);
}

}  // namespace models

#endif  // ADDRIX_MODELS_JSON_CODEC_H_
