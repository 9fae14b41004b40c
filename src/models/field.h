#ifndef ADDRIX_MODELS_FIELD_H_
#define ADDRIX_MODELS_FIELD_H_

// How a record describes its fields, once, for every use.
//
// Each record type R has
//   static constexpr const char* kTypeName;            // "SyncHistory"
//   template <class V> static void Describe(V& v);      // its fields in order
// and stored records also `static constexpr const char* kTable`.
//
// Describe calls, in declaration order,
//   v.template Embed<Part>("Part");                      // an embedded record
//   v.Field(&R::Member, "Member", Column{...}, R"(json:"member" ts_doc:"...")");
// The member pointer's type says how the value is stored and written; the
// Column (empty for fields that are not stored) gives the database column;
// the Go-style tag text gives the JSON key (with omitempty or "-") and the
// TypeScript documentation and type. Visitors (SQL columns, row binding and
// reading, JSON in and out, the TypeScript export) all read this one list.

#include <cstdint>

namespace models {

struct Column {
  const char* name = nullptr;      // nullptr: not stored
  const char* sql_type = nullptr;  // declared type: integer, text, datetime, numeric
  uint32_t flags = 0;

  static constexpr uint32_t kPrimaryKey = 1;       // integer primary key, auto-increment
  static constexpr uint32_t kIndexed = 2;          // plain index idx_<table>_<snake column>
  static constexpr uint32_t kAutoCreateTime = 4;   // set on insert
  static constexpr uint32_t kAutoUpdateTime = 8;   // set on insert and update

  bool stored() const { return name != nullptr; }
  bool has(uint32_t f) const { return (flags & f) != 0; }
};

inline constexpr Column kNotStored{};

}  // namespace models

#endif  // ADDRIX_MODELS_FIELD_H_
