/*
 * Checks type descriptors and the reading of struct tags. The type tests compare descriptors by
 * pointer, so they pin down that equal types are one shared object and not merely alike. The tag
 * tests run a table of raw tag texts through LookupTag, then check how Field::Tag reports a key
 * that is there and one that is not.
 */
#include "declgen/type.h"

#include <gtest/gtest.h>

#include "declgen/struct_tag.h"

namespace declgen {
namespace {

TEST(KindNameTest, SpellsEveryKindAsErrorsShowIt) {
  // The spelling does not always follow the enumerator: kPointer reads "ptr" and kUnsafePointer
  // reads "unsafe.Pointer". The list is written by hand, so a new Kind stays untested until it
  // gets a row.
  const std::pair<Kind, std::string_view> cases[] = {
      {Kind::kBool, "bool"},           {Kind::kInt, "int"},
      {Kind::kInt8, "int8"},           {Kind::kInt16, "int16"},
      {Kind::kInt32, "int32"},         {Kind::kInt64, "int64"},
      {Kind::kUint, "uint"},           {Kind::kUint8, "uint8"},
      {Kind::kUint16, "uint16"},       {Kind::kUint32, "uint32"},
      {Kind::kUint64, "uint64"},       {Kind::kUintptr, "uintptr"},
      {Kind::kFloat32, "float32"},     {Kind::kFloat64, "float64"},
      {Kind::kComplex64, "complex64"}, {Kind::kComplex128, "complex128"},
      {Kind::kArray, "array"},         {Kind::kChan, "chan"},
      {Kind::kFunc, "func"},           {Kind::kInterface, "interface"},
      {Kind::kMap, "map"},             {Kind::kPointer, "ptr"},
      {Kind::kSlice, "slice"},         {Kind::kString, "string"},
      {Kind::kStruct, "struct"},       {Kind::kUnsafePointer, "unsafe.Pointer"},
  };
  for (const auto& [kind, name] : cases) EXPECT_EQ(KindName(kind), name);
}

TEST(TypeTest, BasicsAreSingletonsWithTheirNames) {
  EXPECT_EQ(Int64(), Int64());
  EXPECT_EQ(Int64()->kind, Kind::kInt64);
  EXPECT_EQ(Int64()->name, "int64");
  EXPECT_NE(Int(), Int64());
  // The any-value type has no name of its own; unsafe.Pointer is named Pointer.
  EXPECT_EQ(Interface()->kind, Kind::kInterface);
  EXPECT_EQ(Interface()->name, "");
  EXPECT_EQ(UnsafePointer()->name, "Pointer");
  EXPECT_EQ(UnsafePointer()->full_name, "unsafe.Pointer");
}

TEST(TypeTest, CompositesAreInternedByKindAndParts) {
  // A second SliceOf(Int()) must hand back the first pointer, which lets types be compared with
  // ==. The kind is part of the identity, so a slice and an array of int differ.
  const Type* ints = SliceOf(Int());
  EXPECT_EQ(ints, SliceOf(Int()));
  EXPECT_NE(ints, SliceOf(Int64()));
  EXPECT_NE(ints, ArrayOf(Int()));
  EXPECT_EQ(SliceOf(ints), SliceOf(SliceOf(Int())));
  EXPECT_EQ(MapOf(String(), Int()), MapOf(String(), Int()));
  EXPECT_NE(MapOf(String(), Int()), MapOf(Int(), String()));
  EXPECT_EQ(PointerTo(Bool()), PointerTo(Bool()));

  // The full name spells the type from the outside in: "map[string]" for the key, "*" for the
  // pointer, "[]int" for the slice. The plain name stays empty for such a composite.
  const Type* m = MapOf(String(), PointerTo(SliceOf(Int())));
  EXPECT_EQ(m->kind, Kind::kMap);
  EXPECT_EQ(m->name, "");
  EXPECT_EQ(m->key, String());
  EXPECT_EQ(m->elem, PointerTo(SliceOf(Int())));
  EXPECT_EQ(m->full_name, "map[string]*[]int");
}

TEST(StructTagTest, LooksUpKeys) {
  struct Case {
    std::string tag;
    std::string key;
    // An absent key gives nullopt, while json:"" gives an empty text; the two must stay distinct.
    std::optional<std::string> want;
  };
  // Raw literals hand the escapes to LookupTag undecoded. In the row with \x41\101, hex 41 and
  // octal 101 are both 65, hence "AA".
  const Case cases[] = {
      {R"(json:"userId,omitempty" ts_doc:"x")", "json", "userId,omitempty"},
      {R"(json:"userId,omitempty" ts_doc:"x")", "ts_doc", "x"},
      {R"(json:"userId,omitempty" ts_doc:"x")", "ts_type", std::nullopt},
      {R"(   json:"a"    ts_type:"any"  )", "ts_type", "any"},
      {R"(jsonx:"a" json:"b")", "json", "b"},
      {R"(json:"")", "json", ""},
      {R"(ts_doc:"say \"hi\" \\ back")", "ts_doc", R"(say "hi" \ back)"},
      {R"(ts_doc:"line\none\ttab")", "ts_doc", "line\none\ttab"},
      {R"(ts_doc:"\u4e2d\x41\101")", "ts_doc", "中AA"},
      {R"(ts_doc:"空闲中")", "ts_doc", "空闲中"},
      {"", "json", std::nullopt},
      // A malformed pair ends the scan: later keys read as absent.
      {R"(json:userId ts_doc:"x")", "ts_doc", std::nullopt},
      {R"(json:"a" bad ts_doc:"x")", "json", "a"},
      {R"(json:"a" bad ts_doc:"x")", "ts_doc", std::nullopt},
      {R"(json:"unterminated)", "json", std::nullopt},
      {R"(json :"a")", "json", std::nullopt},
      // A bad escape makes the key read as absent.
      {R"(json:"a\q")", "json", std::nullopt},
      {R"(json:"\ud800")", "json", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LookupTag(c.tag, c.key), c.want) << c.tag << " / " << c.key;
  }
}

// Unlike LookupTag, Field::Tag does not let a caller tell a missing key from an empty one.
TEST(StructTagTest, FieldTagReadsAbsentAsEmpty) {
  Field f{.name = "Id", .type = Int(), .tag = R"(json:"id")"};
  EXPECT_EQ(f.Tag("json"), "id");
  EXPECT_EQ(f.Tag("ts_doc"), "");
}

}  // namespace
}  // namespace declgen
