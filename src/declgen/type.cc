/*
 * Supplies the shared type descriptions and the lookups on them. Basic kinds are built on first
 * use in function-local statics, while slices, pointers, maps and arrays come from one
 * mutex-guarded table keyed by kind and component addresses. Because components are compared by
 * address, nested composites are built from the inside out, and equal shapes over the same
 * components meet in one object. Field::Tag hands its parsing to LookupTag.
 */
#include "declgen/type.h"

#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "declgen/struct_tag.h"

namespace declgen {

// The views refer to string literals, so they never dangle. There is no default case, which lets a
// compiler warn about an enumerator without a name; a value outside the enum ends up as "invalid".
std::string_view KindName(Kind k) {
  switch (k) {
    case Kind::kBool: return "bool";
    case Kind::kInt: return "int";
    case Kind::kInt8: return "int8";
    case Kind::kInt16: return "int16";
    case Kind::kInt32: return "int32";
    case Kind::kInt64: return "int64";
    case Kind::kUint: return "uint";
    case Kind::kUint8: return "uint8";
    case Kind::kUint16: return "uint16";
    case Kind::kUint32: return "uint32";
    case Kind::kUint64: return "uint64";
    case Kind::kUintptr: return "uintptr";
    case Kind::kFloat32: return "float32";
    case Kind::kFloat64: return "float64";
    case Kind::kComplex64: return "complex64";
    case Kind::kComplex128: return "complex128";
    case Kind::kArray: return "array";
    case Kind::kChan: return "chan";
    case Kind::kFunc: return "func";
    case Kind::kInterface: return "interface";
    case Kind::kMap: return "map";
    case Kind::kPointer: return "ptr";
    case Kind::kSlice: return "slice";
    case Kind::kString: return "string";
    case Kind::kStruct: return "struct";
    case Kind::kUnsafePointer: return "unsafe.Pointer";
  }
  return "invalid";
}

// Folds nullopt into "", so a caller cannot tell an absent key from one with an empty value;
// LookupTag keeps the two apart.
std::string Field::Tag(std::string_view key) const { return LookupTag(tag, key).value_or(""); }

namespace {

// A basic type's name is also its full text form.
const Type* Basic(Kind kind, const char* name) {
  // Never destroyed: descriptions must stay valid during static destruction.
  return new Type{.kind = kind, .name = name, .full_name = name};
}

// Owner of every interned composite. Entries are never removed, so handed-out
// pointers stay valid for the whole program.
class CompositeTable {
 public:
  // Returns the one Type for this combination, making it on the first request. Lookup and
  // insertion share one lock, so two threads asking for the same new composite get the same
  // pointer.
  const Type* Get(Kind kind, const Type* key, const Type* elem) {
    std::lock_guard lock(mu_);
    auto& slot = types_[{kind, key, elem}];
    // If Make throws, the slot stays null and the next call fills it.
    if (!slot) slot = std::make_unique<Type>(Make(kind, key, elem));
    return slot.get();
  }

 private:
  // Runs under the table's lock, so it must not call SliceOf, PointerTo or the other makers: the
  // mutex is not recursive. It copies the text of elem and key, whose full_name must therefore
  // already be constructed. A record pointing to itself meets this, as full_name is initialised
  // before fields.
  static Type Make(Kind kind, const Type* key, const Type* elem) {
    Type t{.kind = kind, .elem = elem, .key = key};
    switch (kind) {
      case Kind::kSlice: t.full_name = "[]" + elem->full_name; break;
      case Kind::kPointer: t.full_name = "*" + elem->full_name; break;
      // MapOf(String(), SliceOf(Int())) reads "map[string][]int": the inner slice already carries
      // "[]int".
      case Kind::kMap: t.full_name = "map[" + key->full_name + "]" + elem->full_name; break;
      case Kind::kArray: t.full_name = "[...]" + elem->full_name; break;
      default: break;
    }
    return t;
  }

  std::mutex mu_;
  // The key part is null for everything but maps. Each Type has its own allocation, so its address
  // does not change as the table grows.
  std::map<std::tuple<Kind, const Type*, const Type*>, std::unique_ptr<Type>> types_;
};

CompositeTable& Composites() {
  // Built on the first call, so makers work from the static initialisers of other source files,
  // whatever their order.
  static auto* table = new CompositeTable;  // never destroyed, like the basics
  return *table;
}

}  // namespace

const Type* Bool() { static const Type* t = Basic(Kind::kBool, "bool"); return t; }
const Type* Int() { static const Type* t = Basic(Kind::kInt, "int"); return t; }
const Type* Int8() { static const Type* t = Basic(Kind::kInt8, "int8"); return t; }
const Type* Int16() { static const Type* t = Basic(Kind::kInt16, "int16"); return t; }
const Type* Int32() { static const Type* t = Basic(Kind::kInt32, "int32"); return t; }
const Type* Int64() { static const Type* t = Basic(Kind::kInt64, "int64"); return t; }
const Type* Uint() { static const Type* t = Basic(Kind::kUint, "uint"); return t; }
const Type* Uint8() { static const Type* t = Basic(Kind::kUint8, "uint8"); return t; }
const Type* Uint16() { static const Type* t = Basic(Kind::kUint16, "uint16"); return t; }
const Type* Uint32() { static const Type* t = Basic(Kind::kUint32, "uint32"); return t; }
const Type* Uint64() { static const Type* t = Basic(Kind::kUint64, "uint64"); return t; }
const Type* Uintptr() { static const Type* t = Basic(Kind::kUintptr, "uintptr"); return t; }
const Type* Float32() { static const Type* t = Basic(Kind::kFloat32, "float32"); return t; }
const Type* Float64() { static const Type* t = Basic(Kind::kFloat64, "float64"); return t; }
const Type* Complex64() { static const Type* t = Basic(Kind::kComplex64, "complex64"); return t; }
const Type* Complex128() { static const Type* t = Basic(Kind::kComplex128, "complex128"); return t; }
const Type* String() { static const Type* t = Basic(Kind::kString, "string"); return t; }

const Type* Interface() {
  // Built without Basic, which would also fill in name; this type must stay unnamed.
  static const Type* t = new Type{.kind = Kind::kInterface, .full_name = "interface {}"};
  return t;
}

const Type* UnsafePointer() {
  static const Type* t = new Type{.kind = Kind::kUnsafePointer, .name = "Pointer", .full_name = "unsafe.Pointer"};
  return t;
}

const Type* SliceOf(const Type* elem) { return Composites().Get(Kind::kSlice, nullptr, elem); }
const Type* PointerTo(const Type* elem) { return Composites().Get(Kind::kPointer, nullptr, elem); }
const Type* MapOf(const Type* key, const Type* elem) { return Composites().Get(Kind::kMap, key, elem); }
// The length takes no part in the key, so arrays of 4 and of 8 ints share one description.
const Type* ArrayOf(const Type* elem) { return Composites().Get(Kind::kArray, nullptr, elem); }

}  // namespace declgen
