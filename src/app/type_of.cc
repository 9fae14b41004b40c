/*
 * Each function builds its description on the first call as a local static and returns that one
 * object afterwards. The address is therefore the type's identity: converter options are looked up
 * by it and repeated declarations are detected by it.
 */
#include "app/type_of.h"

namespace app {

const declgen::Type* TimeType() {
  static const declgen::Type t{.kind = declgen::Kind::kStruct, .name = "Time", .full_name = "time.Time"};
  return &t;
}

const declgen::Type* DeletedAtType() {
  static const declgen::Type t{.kind = declgen::Kind::kStruct, .name = "DeletedAt",
                               .full_name = "gorm.DeletedAt"};
  return &t;
}

const declgen::Type* SqlNullBoolType() {
  static const declgen::Type t{.kind = declgen::Kind::kStruct, .name = "NullBool", .full_name = "sql.NullBool",
                               .fields = {{.name = "Bool", .type = declgen::Bool()},
                                          {.name = "Valid", .type = declgen::Bool()}}};
  return &t;
}

const declgen::Type* NullBoolType() {
  // Marked as embedded, the pair is flattened by the converter: Bool and Valid become members of
  // the NullBool declaration itself.
  static const declgen::Type t{.kind = declgen::Kind::kStruct, .name = "NullBool", .full_name = "models.NullBool",
                               .fields = {{.name = "NullBool", .type = SqlNullBoolType(), .embedded = true}}};
  return &t;
}

const declgen::Type* StringArrayType() {
  static const declgen::Type t{.kind = declgen::Kind::kSlice, .name = "StringArray",
                               .full_name = "models.StringArray", .elem = declgen::String()};
  return &t;
}

}  // namespace app
