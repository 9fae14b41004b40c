#ifndef ADDRIX_APP_TYPE_OF_H_
#define ADDRIX_APP_TYPE_OF_H_

// Type descriptions for the TypeScript converter, made from the same field
// descriptions that give each record its columns and JSON keys (see
// models/field.h), so a record is described in one place only.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "declgen/type.h"
#include "models/enums.h"
#include "models/null_bool.h"
#include "models/string_array.h"
#include "models/time.h"

namespace app {

// The platform's own value types, described as the converter sees them.
const declgen::Type* TimeType();         // a record of its own (time value)
const declgen::Type* DeletedAtType();    // the nullable deletion time
const declgen::Type* SqlNullBoolType();  // the platform's nullable-boolean pair
const declgen::Type* NullBoolType();     // NullBool, which embeds the pair
const declgen::Type* StringArrayType();  // a named list of texts

template <class T>
const declgen::Type* TypeOf();

namespace internal {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsTextEnum : std::false_type {};
template <class Tag>
struct IsTextEnum<models::TextEnum<Tag>> : std::true_type {};

// Collects the fields of a record's description.
class FieldCollector {
 public:
  explicit FieldCollector(std::vector<declgen::Field>* out) : out_(out) {}
  template <class P>
  void Embed(const char* name) {
    out_->push_back(declgen::Field{.name = name, .type = TypeOf<P>(), .embedded = true});
  }
  template <class C, class M, class Col>
  void Field(M C::*, const char* name, const Col&, const char* tag) {
    out_->push_back(declgen::Field{.name = name, .type = TypeOf<M>(), .tag = tag});
  }

 private:
  std::vector<declgen::Field>* out_;
};

// "models.<name>": the qualified text form used in the converter's debug lines.
inline std::string Qualified(const char* name) {
  std::string out = "models.";
  out.append(name);
  return out;
}

template <class R>
const declgen::Type* RecordType() {
  static const declgen::Type* type = [] {
    // Built in two steps so a record can refer to itself.
    static declgen::Type t{.kind = declgen::Kind::kStruct, .name = R::kTypeName,
                           .full_name = Qualified(R::kTypeName)};
    FieldCollector c(&t.fields);
    R::Describe(c);
    return &t;
  }();
  return type;
}

template <class Tag>
const declgen::Type* TextEnumType() {
  static const declgen::Type t{.kind = declgen::Kind::kString, .name = Tag::kTypeName,
                               .full_name = Qualified(Tag::kTypeName)};
  return &t;
}

}  // namespace internal

template <class T>
const declgen::Type* TypeOf() {
  using namespace internal;
  if constexpr (std::is_same_v<T, bool>) return declgen::Bool();
  else if constexpr (std::is_same_v<T, uint64_t>) return declgen::Uint64();
  else if constexpr (std::is_same_v<T, int64_t>) return declgen::Int64();
  else if constexpr (std::is_same_v<T, unsigned>) return declgen::Uint();
  else if constexpr (std::is_same_v<T, std::string>) return declgen::String();
  else if constexpr (std::is_same_v<T, nlohmann::json> || std::is_same_v<T, nlohmann::ordered_json>)
    return declgen::Interface();
  else if constexpr (std::is_same_v<T, models::Time>) return TimeType();
  else if constexpr (std::is_same_v<T, models::NullTime>) return DeletedAtType();
  else if constexpr (std::is_same_v<T, models::SqlNullBool>) return SqlNullBoolType();
  else if constexpr (std::is_same_v<T, models::NullBool>) return NullBoolType();
  else if constexpr (std::is_same_v<T, models::StringArray>) return StringArrayType();
  else if constexpr (IsTextEnum<T>::value) return TextEnumType<typename T::tag_type>();
  else if constexpr (IsOptional<T>::value) return declgen::PointerTo(TypeOf<typename T::value_type>());
  else if constexpr (IsVector<T>::value) return declgen::SliceOf(TypeOf<typename T::value_type>());
  else return RecordType<T>();
}

}  // namespace app

#endif  // ADDRIX_APP_TYPE_OF_H_
