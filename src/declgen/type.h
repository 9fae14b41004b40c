#ifndef ADDRIX_DECLGEN_TYPE_H_
#define ADDRIX_DECLGEN_TYPE_H_

// Hand-made type descriptions: C++ has no run-time reflection, so every type
// the converter reads is described once, in static storage, by a `Type`.
//
// Invariants a description must keep:
//   - one object per type: a `const Type*` is the type's identity and serves as
//     a map key, so never describe the same type twice;
//   - descriptions outlive every converter that reads them;
//   - `elem` is set for array, slice, pointer and map; `key` for map;
//     every field of a record has a non-null `type`.
//
// A record is described as a static `Type` (self references are fine, since a
// record may point to its own address):
//
//   const declgen::Type kItem{
//       .kind = declgen::Kind::kStruct, .name = "Item", .full_name = "models.Item",
//       .fields = {{.name = "Count", .type = declgen::Uint(), .tag = R"(json:"count")"}}};

#include <string>
#include <string_view>
#include <vector>

namespace declgen {

// The kinds a described type can have.
enum class Kind {
  kBool,
  kInt,
  kInt8,
  kInt16,
  kInt32,
  kInt64,
  kUint,
  kUint8,
  kUint16,
  kUint32,
  kUint64,
  kUintptr,
  kFloat32,
  kFloat64,
  kComplex64,
  kComplex128,
  kArray,
  kChan,
  kFunc,
  kInterface,  // a member that can hold a value of any type
  kMap,
  kPointer,
  kSlice,
  kString,
  kStruct,
  kUnsafePointer,
};

// Short kind name as error texts spell it: "bool", "int", ..., "uintptr",
// "complex64", "array", "chan", "func", "interface", "map", "ptr", "slice",
// "string", "struct", "unsafe.Pointer".
std::string_view KindName(Kind k);

struct Type;

struct Field {
  std::string name{};    // declared field name ("UserId")
  bool exported = true;  // visible outside its record
  const Type* type = nullptr;
  std::string tag{};  // tag text: json:"userId,omitempty" ts_doc:"..." ts_type:"any"
  bool embedded = false;

  // Value of one tag key; "" when the key is absent or the tag is malformed
  // from that key on (see struct_tag.h for the syntax).
  std::string Tag(std::string_view key) const;
};

// One described type. Identity is the object's address.
struct Type {
  Kind kind;
  std::string name{};     // own name; empty for slice, map, pointer, anonymous record, interface{}
  std::string full_name{};  // qualified text form, only for debug lines ("models.SyncHistory")
  const Type* elem = nullptr;  // array, slice, pointer, map value
  const Type* key = nullptr;   // map key
  std::vector<Field> fields{};  // records only, declaration order
};

// Built-in descriptions of the basic kinds. Each returns the same object on
// every call.
const Type* Bool();
const Type* Int();
const Type* Int8();
const Type* Int16();
const Type* Int32();
const Type* Int64();
const Type* Uint();
const Type* Uint8();
const Type* Uint16();
const Type* Uint32();
const Type* Uint64();
const Type* Uintptr();
const Type* Float32();
const Type* Float64();
const Type* Complex64();
const Type* Complex128();
const Type* String();
const Type* Interface();      // interface{}: unnamed
const Type* UnsafePointer();  // unsafe.Pointer

// Makers for unnamed composite types. They are interned: the same arguments
// give the same object, so composites compare equal by address like every
// other description. Safe to call from several threads and during static
// initialisation.
const Type* SliceOf(const Type* elem);
const Type* PointerTo(const Type* elem);
const Type* MapOf(const Type* key, const Type* elem);
// Fixed-length array; the length is not described since nothing reads it.
const Type* ArrayOf(const Type* elem);

}  // namespace declgen

#endif  // ADDRIX_DECLGEN_TYPE_H_
