/*
 * Converts parsed JSON values into record members, one overload per member type, and finds a value
 * in an object by its key. A value of the wrong kind or out of range gives false and leaves the
 * target as it was. Null is accepted: plain numbers, texts, flags and times keep what they held,
 * while nullable types and lists are reset.
 */
#include "models/json_codec.h"

#include <cmath>
#include <strings.h>

namespace models {

bool FromJsonValue(const nlohmann::json& j, uint64_t* out) {
  if (j.is_null()) return true;
  if (j.is_number_unsigned()) {
    *out = j.get<uint64_t>();
    return true;
  }
  // A value held as signed, such as one built from an int, is still accepted when it is not
  // negative.
  if (j.is_number_integer() && j.get<int64_t>() >= 0) {
    *out = static_cast<uint64_t>(j.get<int64_t>());
    return true;
  }
  return false;  // negative, fractional, or not a number
}

bool FromJsonValue(const nlohmann::json& j, int64_t* out) {
  if (j.is_null()) return true;
  // is_number_integer is also true for unsigned values, which need the range check below:
  // 9223372036854775808 does not fit.
  if (j.is_number_integer() && !j.is_number_unsigned()) {
    *out = j.get<int64_t>();
    return true;
  }
  if (j.is_number_unsigned() && j.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
    *out = static_cast<int64_t>(j.get<uint64_t>());
    return true;
  }
  return false;
}

bool FromJsonValue(const nlohmann::json& j, unsigned* out) {
  uint64_t v = 0;
  if (!FromJsonValue(j, &v) || v > UINT32_MAX) return false;
  // On null v is still 0, and writing it would wipe the caller's value.
  if (!j.is_null()) *out = static_cast<unsigned>(v);
  return true;
}

bool FromJsonValue(const nlohmann::json& j, bool* out) {
  if (j.is_null()) return true;
  if (!j.is_boolean()) return false;
  *out = j.get<bool>();
  return true;
}

bool FromJsonValue(const nlohmann::json& j, std::string* out) {
  if (j.is_null()) return true;
  if (!j.is_string()) return false;
  *out = j.get<std::string>();
  return true;
}

bool FromJsonValue(const nlohmann::json& j, Time* out) {
  if (j.is_null()) return true;
  if (!j.is_string()) return false;
  auto t = Time::ParseDbText(j.get<std::string>());
  if (!t) return false;
  *out = *t;
  return true;
}

bool FromJsonValue(const nlohmann::json& j, NullTime* out) {
  if (j.is_null()) {
    *out = NullTime{};
    return true;
  }
  if (!FromJsonValue(j, &out->time)) return false;
  out->valid = true;
  return true;
}

bool FromJsonValue(const nlohmann::json& j, NullBool* out) {
  if (j.is_null()) {
    *out = NullBool{};
    return true;
  }
  if (!j.is_boolean()) return false;
  *out = NullBool::Of(j.get<bool>());
  return true;
}

bool FromJsonValue(const nlohmann::json& j, StringArray* out) {
  if (j.is_null()) {
    *out = StringArray::Null();
    return true;
  }
  if (!j.is_array()) return false;
  // Filled aside and moved over at the end, so a bad element halfway leaves the target untouched.
  StringArray a;
  for (const auto& e : j) {
    if (!e.is_string()) return false;
    a.items.push_back(e.get<std::string>());
  }
  *out = std::move(a);
  return true;
}

bool FromJsonValue(const nlohmann::json& j, std::vector<uint64_t>* out) {
  if (j.is_null()) {
    out->clear();
    return true;
  }
  if (!j.is_array()) return false;
  std::vector<uint64_t> v;
  for (const auto& e : j) {
    uint64_t x = 0;
    // The number overload accepts null and leaves x at 0, so null elements are refused here:
    // [1,null] fails as a whole.
    if (!FromJsonValue(e, &x) || e.is_null()) return false;
    v.push_back(x);
  }
  *out = std::move(v);
  return true;
}

bool FromJsonValue(const nlohmann::json& j, std::optional<bool>* out) {
  if (j.is_null()) {
    out->reset();
    return true;
  }
  if (!j.is_boolean()) return false;
  *out = j.get<bool>();
  return true;
}

bool FromJsonValue(const nlohmann::json& j, nlohmann::json* out) {
  *out = j;
  return true;
}

// The exact spelling wins, then the first key in sorted order that differs only in case: with both
// ID and id present, "id" finds id and "Id" finds ID. The pointer leads into obj and lives no
// longer than it.
const nlohmann::json* FindKey(const nlohmann::json& obj, const std::string& key) {
  auto it = obj.find(key);
  if (it != obj.end()) return &*it;
  for (auto i = obj.begin(); i != obj.end(); ++i) {
    if (strcasecmp(i.key().c_str(), key.c_str()) == 0) return &i.value();
  }
  return nullptr;
}

}  // namespace models
