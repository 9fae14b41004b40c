#ifndef ADDRIX_DECLGEN_DECLGEN_H_
#define ADDRIX_DECLGEN_DECLGEN_H_

// Turns described record types into TypeScript interface declarations.
//
//   declgen::TypeScriptify conv = declgen::New();
//   conv.ManageType(&kTime, {.TSType = "string"})
//       .Add(&kPageParameter, declgen::StructType{.Type = &kPage})
//       .Add(&kSyncHistory);
//   declgen::ConvertResult out = conv.Convert();
//   if (!out.ok()) fail(out.error);
//
// One declaration per record, members named from the "json" tag, typed by
// kind, by the "ts_type" tag or by registered options, documented by the
// "ts_doc" tag. A converter is used by one thread at a time.

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "declgen/type.h"
#include "declgen/type_options.h"
#include "declgen/union_ts_type.h"

namespace declgen {

// One registered record type.
struct StructType {
  const ::declgen::Type* Type = nullptr;
  // Options for the members of this record whose (pointer-stripped) type is
  // the key. Weaker than the converter's global options.
  std::optional<std::map<const ::declgen::Type*, TypeOptions>> FieldOptions{};
};

// Outcome of Convert: the declarations, or the first error (then text is empty).
struct ConvertResult {
  std::string text{};
  std::string error{};  // never empty on failure
  bool ok() const { return error.empty(); }
};

class TypeScriptify {
 public:
  // Same defaults as New().
  TypeScriptify();

  // Put around a record's own name wherever a declaration name is formed.
  std::string Prefix;
  std::string Suffix;
  // Indentation of member and doc lines. Its characters are also trimmed off
  // both ends of each declaration and of json names.
  std::string Indent = "    ";
  // Drops the leading "export " of each declaration.
  bool DontExport = false;

  // Sets the global options for every member of `type`, replacing earlier ones.
  TypeScriptify& ManageType(const Type* type, TypeOptions options);

  // Registers each argument in order: a `const Type*` through AddType, a
  // StructType (or a pointer to one) as a copy. Declarations come out in
  // registration order. Throws std::invalid_argument on a null argument.
  template <typename... Ts>
  TypeScriptify& Add(const Ts&... values) {
    static_assert(((std::is_convertible_v<const Ts&, const Type*> ||
                    std::is_convertible_v<const Ts&, const StructType*> ||
                    std::is_same_v<Ts, StructType>) && ...),
                  "Add takes type descriptions and StructType values");
    (AddOne(values), ...);
    return *this;
  }

  // Registers `type` with no per-record options. A type without a name of its
  // own is accepted and gives a declaration with an empty name.
  TypeScriptify& AddType(const Type* type);

  // Declarations of every registered type, behind a one-line header comment
  // and a blank line, or the first error. Running it again gives the same text.
  ConvertResult Convert();

  // Progress lines on standard output during Convert; off by default.
  void SetDebug(bool on) { debug = on; }

 private:
  void AddOne(const Type* type) { AddType(type); }
  void AddOne(const StructType& st);
  void AddOne(const StructType* st);

  // Declaration of record `t` preceded by the declarations it needs that were
  // not written yet; "" when `t` was already converted in this run.
  ConvertResult convertType(int depth, const Type* t);
  // Members of `t` with embedded records (or pointers to them) flattened in place.
  std::vector<Field> deepFields(const Type* t) const;
  void deepFields(const Type* t, std::vector<const Type*>& embedding, std::vector<Field>& out) const;
  // Member name, "?"-suffixed when optional; "" or "-" when the field is left out.
  std::string getJSONFieldName(const Field& field) const;
  // Tag texts overridden by per-record then global options for the field's type.
  TypeOptions getFieldOptions(const Type* t, const Field& field) const;
  // printf-style %s message, indented three blanks per depth, when debug is on.
  template <typename... Args>
  void logf(int depth, std::string_view format, const Args&... args) const;

  std::vector<StructType> structTypes;
  KindTable kinds;
  std::map<const Type*, TypeOptions> fieldTypeOptions;
  bool debug = false;
  std::set<const Type*> alreadyConverted;
};

// A converter with the default settings and the kinds table: bool gives
// "boolean", every integer (but uintptr) and float gives "number", string gives
// "string". Returned by value; TypeScriptify is copyable and movable.
TypeScriptify New();

}  // namespace declgen

#endif  // ADDRIX_DECLGEN_DECLGEN_H_
