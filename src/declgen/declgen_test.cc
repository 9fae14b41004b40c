/*
 * Checks the converter by comparing the exact text it produces. Records are described by hand as
 * local Type values, registered in a converter by address, and converted through Decls, DeclOf or
 * ErrorOf, which check success or failure and return the part left to compare. Descriptions point
 * to one another, so they have to stay alive until the conversion is over. Tables of cases cover
 * names, kinds, option precedence, failures and map entries, while single tests cover nesting,
 * registration and debug lines.
 */
#include "declgen/declgen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace declgen {
namespace {

// The first line feed ends the comment line, the second makes the blank line. This is a separate
// copy of the converter's text, so changing only one of the two makes the tests fail.
constexpr std::string_view kHeader = "/* Do not change, this code is generated from record types */\n\n";

// The converter tells types apart by address. The result therefore has to be stored in a variable
// before anything points to it, and a copy of that variable would count as another record.
Type Record(const std::string& name, std::vector<Field> fields) {
  return Type{.kind = Kind::kStruct, .name = name, .full_name = "models." + name, .fields = std::move(fields)};
}

// Converts and returns what follows the header; the text of each registered
// type then starts with its own line feed.
std::string Decls(TypeScriptify& conv) {
  ConvertResult out = conv.Convert();
  // EXPECT lets the helper go on after a failed conversion, so the lines below have to cope with
  // an empty text.
  EXPECT_TRUE(out.ok()) << out.error;
  EXPECT_TRUE(out.text.starts_with(kHeader)) << out.text;
  // substr throws when its start lies past the end. Taking the smaller size turns a missing header
  // into an empty or shortened result, so the test reports a mismatch instead of an exception.
  return out.text.substr(std::min(kHeader.size(), out.text.size()));
}

// The declaration text of one record converted with default settings.
std::string DeclOf(const Type& rec) {
  TypeScriptify conv = New();
  conv.Add(&rec);
  return Decls(conv);
}

std::string ErrorOf(TypeScriptify& conv) {
  ConvertResult out = conv.Convert();
  EXPECT_FALSE(out.ok());
  // An error has to come without any partial output, not even the header.
  EXPECT_EQ(out.text, "");
  return out.error;
}

// --- The whole output ------------------------------------------------------

TEST(ConvertTest, DocumentedAndOptionalMembersByteForByte) {
  const Type item = Record("Item", {
                                       {.name = "Count", .type = Uint(), .tag = R"(json:"count" ts_doc:"How many")"},
                                       {.name = "Note", .type = String(), .tag = R"(json:"note,omitempty")"},
                                   });
  TypeScriptify conv = New();
  conv.Add(&item);
  ConvertResult out = conv.Convert();
  ASSERT_TRUE(out.ok()) << out.error;
  // The third line feed after the comment is the one that starts the first registered declaration.
  // Nothing follows the closing brace.
  EXPECT_EQ(out.text,
            "/* Do not change, this code is generated from record types */\n\n"
            "\n"
            "export interface Item {\n"
            "    /**\n"
            "     *\n"
            "     * How many\n"
            "     */\n"
            "    count: number;\n"
            "    note?: string;\n"
            "}");
}

TEST(ConvertTest, NoRegisteredTypesGivesOnlyTheHeader) {
  TypeScriptify conv = New();
  ConvertResult out = conv.Convert();
  ASSERT_TRUE(out.ok());
  // The blank line belongs to the header, so it is there even when no declaration follows.
  EXPECT_EQ(out.text, kHeader);
}

TEST(ConvertTest, RecordWithoutMembers) {
  const Type empty = Record("Empty", {});
  // One line feed follows the opening brace and another precedes the closing one, so an empty
  // member list leaves a blank line between them.
  EXPECT_EQ(DeclOf(empty), "\nexport interface Empty {\n\n}");
}

TEST(ConvertTest, SettingsShapeNamesIndentAndExport) {
  const Type inner = Record("Inner", {{.name = "On", .type = Bool(), .tag = R"(json:"on")"}});
  const Type outer = Record("Outer", {
                                         {.name = "In", .type = &inner, .tag = R"(json:"in" ts_doc:"the inner")"},
                                         {.name = "All", .type = SliceOf(&inner), .tag = R"(json:"all")"},
                                     });
  TypeScriptify conv = New();
  conv.Prefix = "I";
  conv.Suffix = "Dto";
  conv.Indent = "\t";
  conv.DontExport = true;
  conv.Add(&outer);
  // Prefix and suffix have to appear both in the declaration of Inner and in the references to it,
  // or the references would name nothing. Inner is not registered; it is declared because Outer
  // needs it, and once although two members use it.
  EXPECT_EQ(Decls(conv),
            "\ninterface IInnerDto {\n"
            "\ton: boolean;\n"
            "}\n"
            "interface IOuterDto {\n"
            "\t/**\n"
            "\t *\n"
            "\t * the inner\n"
            "\t */\n"
            "\tin: IInnerDto;\n"
            "\tall: IInnerDto[];\n"
            "}");
}

TEST(ConvertTest, DocTextIsInsertedUnchanged) {
  // In the raw literal the backslash and the n are two characters. Reading the tag turns them into
  // one line feed, so the expected text has a real line break, and "two" starts at the left edge
  // because only the first doc line gets the indent.
  const Type rec = Record("R", {{.name = "A", .type = Int(), .tag = R"(json:"a" ts_doc:"one\ntwo")"}});
  EXPECT_EQ(DeclOf(rec), "\nexport interface R {\n    /**\n     *\n     * one\ntwo\n     */\n    a: number;\n}");
}

TEST(ConvertTest, RunningTwiceGivesTheSameText) {
  const Type inner = Record("Inner", {{.name = "X", .type = Int(), .tag = R"(json:"x")"}});
  const Type outer = Record("Outer", {{.name = "In", .type = &inner, .tag = R"(json:"in")"}});
  TypeScriptify conv = New();
  conv.Add(&outer, &inner);
  ConvertResult first = conv.Convert();
  // Convert forgets at its start which types it has declared. If those marks survived, the second
  // run would find both records done and give nothing but empty lines after the header.
  ConvertResult second = conv.Convert();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.text, second.text);
}

// --- Member names ----------------------------------------------------------

TEST(MemberNameTest, FromJsonTagOrExportedName) {
  struct Case {
    std::string tag;
    bool exported;
    std::string line;  // "" when the member is left out
  };
  // A json tag decides alone, so the unexported field with a tag is written and only the one
  // without a tag is dropped. A plain "-" drops the member, but "-,omitempty" becomes "-?", which
  // no longer equals "-". In ",omitempty" the empty first part ends the scan before the option is
  // seen, leaving an empty name. An empty ts_doc produces no doc block.
  const Case cases[] = {
      {R"(json:"id")", true, "id: number;"},
      {R"(json:"id,omitempty")", true, "id?: number;"},
      {R"(json:"id,string,omitempty")", true, "id?: number;"},
      {R"(json:"id,,omitempty")", true, "id: number;"},  // an empty option ends the options
      {R"(json:"-")", true, ""},
      {R"(json:",omitempty")", true, ""},
      {R"(json:"-,omitempty")", true, "-?: number;"},
      {R"(json:"  id  ")", true, "id: number;"},  // indent characters are trimmed off the name
      {"", true, "Field: number;"},
      {R"(ts_doc:"")", true, "Field: number;"},
      {"", false, ""},
      {R"(json:"hidden")", false, "hidden: number;"},
  };
  for (const Case& c : cases) {
    const Type rec = Record("R", {{.name = "Field", .exported = c.exported, .type = Int(), .tag = c.tag}});
    // A dropped member leaves this empty, which gives the same blank line as a record without
    // fields.
    std::string members = c.line.empty() ? "" : "    " + c.line;
    EXPECT_EQ(DeclOf(rec), "\nexport interface R {\n" + members + "\n}") << c.tag;
  }
}

// --- Member types ----------------------------------------------------------

TEST(MemberTypeTest, ByKind) {
  // A named text type: the table is searched by kind, so its own name plays no part in the result.
  const Type status{.kind = Kind::kString, .name = "SyncStatusType", .full_name = "models.SyncStatusType"};
  struct Case {
    const Type* type;
    std::string text;
  };
  // For an array of slices of slices of int, dims starts at 1 for the array and grows by one for
  // each slice inside, to 3. A pointer is looked through in two places, at the member itself and
  // at the elements of its outermost list, and adds no brackets in either.
  const Case cases[] = {
      {Bool(), "boolean"},
      {Int(), "number"},
      {Int8(), "number"},
      {Int16(), "number"},
      {Int32(), "number"},
      {Int64(), "number"},
      {Uint(), "number"},
      {Uint8(), "number"},
      {Uint16(), "number"},
      {Uint32(), "number"},
      {Uint64(), "number"},
      {Float32(), "number"},
      {Float64(), "number"},
      {String(), "string"},
      {&status, "string"},
      {PointerTo(Bool()), "boolean"},
      {SliceOf(Int()), "number[]"},
      {ArrayOf(String()), "string[]"},
      {SliceOf(SliceOf(Int())), "number[][]"},
      {ArrayOf(SliceOf(SliceOf(Int()))), "number[][][]"},
      {SliceOf(PointerTo(Float64())), "number[]"},
      {PointerTo(SliceOf(Bool())), "boolean[]"},
  };
  for (const Case& c : cases) {
    const Type rec = Record("R", {{.name = "V", .type = c.type, .tag = R"(json:"v")"}});
    EXPECT_EQ(DeclOf(rec), "\nexport interface R {\n    v: " + c.text + ";\n}") << c.type->full_name;
  }
}

TEST(MemberTypeTest, AnyValueMembersBecomeGenericLettersPerDeclaration) {
  // Other is converted while Gen is still being built, after Gen has handed out A and B. Its
  // letter is A all the same, because every declaration has a builder with its own counter.
  const Type other = Record("Other", {{.name = "X", .type = Interface(), .tag = R"(json:"x")"}});
  const Type gen = Record("Gen", {
                                     {.name = "A", .type = Interface(), .tag = R"(json:"a")"},
                                     {.name = "N", .type = Int(), .tag = R"(json:"n")"},
                                     // The tag type gives way to the letter.
                                     {.name = "B", .type = PointerTo(Interface()), .tag = R"(json:"b" ts_type:"string")"},
                                     {.name = "O", .type = &other, .tag = R"(json:"o")"},
                                 });
  EXPECT_EQ(DeclOf(gen),
            "\nexport interface Other<A> {\n"
            "    x: A;\n"
            "}\n"
            "export interface Gen<A, B> {\n"
            "    a: A;\n"
            "    n: number;\n"
            "    b: B;\n"
            "    o: Other;\n"
            "}");
}

TEST(MemberTypeTest, AnyValueOptionIsIgnoredToo) {
  const Type gen = Record("Gen", {{.name = "A", .type = Interface(), .tag = R"(json:"a")"}});
  TypeScriptify conv = New();
  // The option does send the member down the path for typed options, but AddSimpleField tests for
  // interface kind before it looks at the option text.
  conv.ManageType(Interface(), {.TSType = "unknown"}).Add(&gen);
  EXPECT_EQ(Decls(conv), "\nexport interface Gen<A> {\n    a: A;\n}");
}

TEST(MemberTypeTest, OptionPrecedence) {
  const Type money{.kind = Kind::kInt64, .name = "Money", .full_name = "models.Money"};
  const Type other = Record("Other", {});
  struct Case {
    std::string name;
    std::string tag_type;
    std::string record_option;  // "" for none
    std::string other_record_option;
    std::string global_option;
    std::string want;
  };
  const Case cases[] = {
      {"kind", "", "", "", "", "number"},
      {"tag", "bigint", "", "", "", "bigint"},
      {"record beats tag", "bigint", "string", "", "", "string"},
      {"global beats record", "bigint", "string", "", "any", "any"},
      {"global beats tag", "bigint", "", "", "any", "any"},
      {"another record's option does not apply", "", "", "string", "", "number"},
  };
  for (const Case& c : cases) {
    std::string tag = R"(json:"m")";
    // The raw literal ends with the opening quote of the value, and the closing quote is added
    // last, giving json:"m" ts_type:"bigint".
    if (!c.tag_type.empty()) tag += R"( ts_type:")" + c.tag_type + "\"";
    // The option is keyed by the pointed-to type.
    const Type rec = Record("R", {{.name = "M", .type = PointerTo(&money), .tag = tag}});
    TypeScriptify conv = New();
    if (!c.global_option.empty()) conv.ManageType(&money, {.TSType = c.global_option});
    StructType st{.Type = &rec};
    // From the outside in, the braces make the optional, the map and its single entry.
    if (!c.record_option.empty()) st.FieldOptions = {{{&money, {.TSType = c.record_option}}}};
    StructType st_other{.Type = &other};
    if (!c.other_record_option.empty()) st_other.FieldOptions = {{{&money, {.TSType = c.other_record_option}}}};
    // Both records are registered in each case, so the expected text keeps one shape. Other comes
    // first in the scan for options and is skipped there, because it is not the record being
    // converted.
    conv.Add(st_other, st);
    EXPECT_EQ(Decls(conv), "\nexport interface Other {\n\n}\nexport interface R {\n    m: " + c.want + ";\n}")
        << c.name;
  }
}

TEST(MemberTypeTest, LaterOptionsReplaceEarlierOnesAndDocsComeOnlyFromTags) {
  const Type money{.kind = Kind::kInt64, .name = "Money", .full_name = "models.Money"};
  const Type rec = Record("R", {{.name = "M", .type = &money, .tag = R"(json:"m")"}});
  TypeScriptify conv = New();
  // The second call replaces the whole entry, its doc text included. Even a surviving doc text
  // would not show, since only the type text of an option is applied.
  conv.ManageType(&money, {.TSType = "first", .TSDoc = "never shown"}).ManageType(&money, {.TSType = "second"});
  // Registered twice with options: the later registration wins.
  conv.Add(StructType{.Type = &rec, .FieldOptions = {{{&money, {.TSType = "a"}}}}});
  // A named variable, because its address is passed to Add, here and again below. The converter
  // stores a copy of what it points to.
  StructType again{.Type = &rec, .FieldOptions = {{{&money, {.TSType = "b", .TSDoc = "nor this"}}}}};
  conv.Add(&again);
  // The global option beats both record options. The last line feed comes from the second
  // registration of R, which is already declared by then.
  EXPECT_EQ(Decls(conv), "\nexport interface R {\n    m: second;\n}\n");

  TypeScriptify per_record = New();
  per_record.Add(StructType{.Type = &rec, .FieldOptions = {{{&money, {.TSType = "a"}}}}}, &again);
  // With no global option set, the registrations are scanned in order and each match overwrites
  // the one before: a first, then b.
  EXPECT_EQ(Decls(per_record), "\nexport interface R {\n    m: b;\n}\n");
}

TEST(MemberTypeTest, TextEnumerationWrittenAsUnion) {
  const Type status{.kind = Kind::kString, .name = "SyncStatusType", .full_name = "models.SyncStatusType"};
  const Type rec = Record("SyncStatus", {{.name = "Status", .type = &status, .tag = R"(json:"status")"},
                                         {.name = "Other", .type = String(), .tag = R"(json:"other")"}});
  TypeScriptify conv = New();
  // The option is keyed by the address of status, so the plain text member beside it keeps its
  // table entry.
  conv.ManageType(&status, {.TSType = UnionTsType(std::vector<std::string>{"a", "b"})}).Add(&rec);
  EXPECT_EQ(Decls(conv), "\nexport interface SyncStatus {\n    status: \"a\"|\"b\";\n    other: string;\n}");
}

// --- Failures --------------------------------------------------------------

TEST(FailureTest, TypesWithoutATypeScriptName) {
  const Type chan{.kind = Kind::kChan, .full_name = "chan int", .elem = Int()};
  const Type func{.kind = Kind::kFunc, .full_name = "func()"};
  const Type inner = Record("Inner", {});
  struct Case {
    const Type* type;
    std::string tag;
    // The parts in brackets are the member's name as written, so "f?" when optional and "F"
    // without a tag, and then the type's own name, which is empty for unnamed types.
    std::string error;
  };
  // Each type gets past the steps that look through it and ends at a kind without a table entry. A
  // double pointer loses one level and stays a pointer. Lists take their element from the table
  // alone, so a list of any-values gets no generic letter. Only slices are followed inward, so an
  // array inside a slice stops the walk, and so does a pointer below the outermost list, even one
  // to a record.
  const Case cases[] = {
      {PointerTo(PointerTo(Int())), R"(json:"f")", "cannot find type for ptr (f/)"},
      {SliceOf(Interface()), R"(json:"f")", "cannot find type for interface (f/)"},
      {Uintptr(), R"(json:"f,omitempty")", "cannot find type for uintptr (f?/uintptr)"},
      {Complex64(), R"(json:"f")", "cannot find type for complex64 (f/complex64)"},
      {Complex128(), R"(json:"f")", "cannot find type for complex128 (f/complex128)"},
      {UnsafePointer(), R"(json:"f")", "cannot find type for unsafe.Pointer (f/Pointer)"},
      {&chan, R"(json:"f")", "cannot find type for chan (f/)"},
      {&func, "", "cannot find type for func (F/)"},
      {SliceOf(MapOf(String(), Int())), R"(json:"f")", "cannot find type for map (f/)"},
      {SliceOf(ArrayOf(Int())), R"(json:"f")", "cannot find type for array (f/)"},
      {SliceOf(SliceOf(PointerTo(&inner))), R"(json:"f")", "cannot find type for ptr (f/)"},
      {SliceOf(Uintptr()), R"(json:"f")", "cannot find type for uintptr (f/uintptr)"},
  };
  for (const Case& c : cases) {
    const Type rec = Record("R", {{.name = "F", .type = c.type, .tag = c.tag}});
    TypeScriptify conv = New();
    conv.Add(&rec);
    EXPECT_EQ(ErrorOf(conv), c.error) << c.type->full_name;
  }
}

TEST(FailureTest, ATypeOptionMakesAnyKindWritable) {
  // A member with a type option is written before its kind is examined. The double pointer and
  // complex128 both fail in the table above, where no option is given.
  const Type rec = Record("R", {{.name = "F", .type = PointerTo(PointerTo(Int())), .tag = R"(json:"f" ts_type:"number")"},
                                {.name = "C", .type = Complex128(), .tag = R"(json:"c")"}});
  TypeScriptify conv = New();
  conv.ManageType(Complex128(), {.TSType = "[number, number]"}).Add(&rec);
  EXPECT_EQ(Decls(conv), "\nexport interface R {\n    f: number;\n    c: [number, number];\n}");
}

TEST(FailureTest, NestedErrorDropsEverything) {
  const Type good = Record("Good", {{.name = "X", .type = Int(), .tag = R"(json:"x")"}});
  const Type bad = Record("Bad", {{.name = "P", .type = Uintptr(), .tag = R"(json:"p")"}});
  const Type outer = Record("Outer", {{.name = "B", .type = SliceOf(&bad), .tag = R"(json:"b")"}});
  TypeScriptify conv = New();
  // Good is converted completely before Outer fails, and its text is dropped as well. The error
  // arises inside Bad and is passed up unchanged, so it names Bad's member p and not Outer's
  // member b.
  conv.Add(&good, &outer);
  EXPECT_EQ(ErrorOf(conv), "cannot find type for uintptr (p/uintptr)");
}

// --- Records inside records ------------------------------------------------

TEST(NestedTest, DeclaredOnceBeforeTheirUser) {
  const Type leaf = Record("Leaf", {{.name = "X", .type = Int(), .tag = R"(json:"x")"}});
  const Type first = Record("First", {{.name = "L", .type = &leaf, .tag = R"(json:"l")"}});
  const Type second = Record("Second", {{.name = "L", .type = PointerTo(&leaf), .tag = R"(json:"l")"}});
  // Member a converts First, whose text already carries Leaf in front. At b, Second finds Leaf
  // declared and consists of itself alone, and c adds nothing. Taking these two texts backwards
  // gives Second, then Leaf with First, then Outer.
  const Type outer = Record("Outer", {
                                         {.name = "A", .type = &first, .tag = R"(json:"a")"},
                                         {.name = "B", .type = PointerTo(&second), .tag = R"(json:"b")"},
                                         {.name = "C", .type = &first, .tag = R"(json:"c")"},
                                     });
  // The needed declaration found last comes first.
  EXPECT_EQ(DeclOf(outer),
            "\nexport interface Second {\n    l: Leaf;\n}\n"
            "export interface Leaf {\n    x: number;\n}\n"
            "export interface First {\n    l: Leaf;\n}\n"
            "export interface Outer {\n    a: First;\n    b: Second;\n    c: First;\n}");
}

TEST(NestedTest, RegistrationOrderDecidesWhoDeclares) {
  const Type inner = Record("Inner", {{.name = "X", .type = Int(), .tag = R"(json:"x")"}});
  const Type outer = Record("Outer", {{.name = "In", .type = &inner, .tag = R"(json:"in")"}});

  TypeScriptify inner_first = New();
  inner_first.Add(&inner, &outer);
  // Outer finds Inner declared and only refers to it. Each registered type starts with one line
  // feed, so no blank line separates the two.
  EXPECT_EQ(Decls(inner_first),
            "\nexport interface Inner {\n    x: number;\n}"
            "\nexport interface Outer {\n    in: Inner;\n}");

  // Declared already as part of Outer: an empty line.
  TypeScriptify outer_first = New();
  outer_first.Add(&outer, &inner);
  // Here Inner is part of Outer's text, and the line feed at the very end is all that its own
  // registration adds.
  EXPECT_EQ(Decls(outer_first),
            "\nexport interface Inner {\n    x: number;\n}\nexport interface Outer {\n    in: Inner;\n}"
            "\n");
}

TEST(NestedTest, SelfReferenceEndsAtTheRecordItself) {
  // The record has to exist before its fields can point to it, so it is made empty and not const,
  // and filled in the next statement.
  Type node = Record("Node", {});
  node.fields = {{.name = "Next", .type = PointerTo(&node), .tag = R"(json:"next,omitempty")"},
                 {.name = "Kids", .type = SliceOf(&node), .tag = R"(json:"kids")"}};
  // Asking for Node again gives an empty text, which is not kept, so no stray line appears before
  // the declaration.
  EXPECT_EQ(DeclOf(node), "\nexport interface Node {\n    next?: Node;\n    kids: Node[];\n}");
}

TEST(NestedTest, ListsOfRecords) {
  const Type row = Record("Row", {{.name = "X", .type = Int(), .tag = R"(json:"x")"}});
  // The first list already declares Row, and the other two only refer to it. Each level of slice
  // or array adds one pair of brackets, whether the elements are records or pointers to them.
  const Type table = Record("Table", {
                                         {.name = "Ptrs", .type = SliceOf(PointerTo(&row)), .tag = R"(json:"ptrs")"},
                                         {.name = "Grid", .type = SliceOf(SliceOf(&row)), .tag = R"(json:"grid")"},
                                         {.name = "Fixed", .type = ArrayOf(&row), .tag = R"(json:"fixed" ts_doc:"d")"},
                                     });
  EXPECT_EQ(DeclOf(table),
            "\nexport interface Row {\n    x: number;\n}\n"
            "export interface Table {\n"
            "    ptrs: Row[];\n"
            "    grid: Row[][];\n"
            "    /**\n     *\n     * d\n     */\n"
            "    fixed: Row[];\n"
            "}");
}

TEST(NestedTest, EmbeddedRecordsContributeTheirMembersInPlace) {
  const Type base = Record("Base", {{.name = "Id", .type = Int64(), .tag = R"(json:"id")"}});
  const Type extra = Record("Extra", {{.name = "Note", .type = String(), .tag = R"(json:"note")"}});
  const Type count{.kind = Kind::kInt, .name = "Count", .full_name = "models.Count"};
  const Type rec = Record("Rec", {
                                     {.name = "First", .type = Bool(), .tag = R"(json:"first")"},
                                     // The tag of an embedded record is not read.
                                     {.name = "Base", .type = &base, .tag = R"(json:"base")", .embedded = true},
                                     {.name = "Extra", .type = PointerTo(&extra), .embedded = true},
                                     // Embedded but not a record: an ordinary member.
                                     {.name = "Count", .type = &count, .embedded = true},
                                     {.name = "Last", .type = Bool(), .tag = R"(json:"last")"},
                                 });
  // Base and Extra get no declarations of their own, since their members are taken over before any
  // member type is looked at. Count has no tag, so it is written under its field name, with the
  // text for its kind.
  EXPECT_EQ(DeclOf(rec),
            "\nexport interface Rec {\n"
            "    first: boolean;\n"
            "    id: number;\n"
            "    note: string;\n"
            "    Count: number;\n"
            "    last: boolean;\n"
            "}");
}

TEST(NestedTest, RecordEmbeddingAPointerToItselfTerminates) {
  Type node = Record("Node", {});
  node.fields = {{.name = "Node", .type = PointerTo(&node), .embedded = true},
                 {.name = "Value", .type = Int(), .tag = R"(json:"value")"}};
  // Flattening keeps its own list of the records it is inside of. Node is on that list when the
  // embedded pointer leads back to it, so the pointer is skipped and only value remains. The set
  // of declared types would not help, as it is not consulted while flattening.
  EXPECT_EQ(DeclOf(node), "\nexport interface Node {\n    value: number;\n}");
}

// --- Maps ------------------------------------------------------------------

TEST(MapTest, TextToRecordDeclaresTheRecordFirst) {
  const Type rec = Record("R", {{.name = "X", .type = Int(), .tag = R"(json:"x")"}});
  const Type holder = Record("Holder", {{.name = "M", .type = MapOf(String(), &rec), .tag = R"(json:"m")"}});
  // Only a key or value that is a record or a pointer is converted for a map, so the text key adds
  // no declaration.
  EXPECT_EQ(DeclOf(holder),
            "\nexport interface R {\n    x: number;\n}\n"
            "export interface Holder {\n    m: {[key: string]: R};\n}");
}

TEST(MapTest, EntryTexts) {
  const Type rec = Record("R", {});
  const Type key{.kind = Kind::kString, .name = "Key", .full_name = "models.Key"};
  struct Case {
    const Type* type;
    std::string entry;
  };
  const Case cases[] = {
      {MapOf(String(), Int()), "{[key: string]: number}"},
      // Key and list elements keep their own names.
      {MapOf(Int64(), String()), "{[key: int64]: string}"},
      {MapOf(&key, Bool()), "{[key: Key]: boolean}"},
      {MapOf(String(), SliceOf(SliceOf(Int()))), "{[key: string]: []}"},
      {MapOf(String(), SliceOf(Int())), "{[key: string]: int[]}"},
      {MapOf(String(), PointerTo(&rec)), "{[key: string]: R}"},
      {MapOf(String(), &rec), "{[key: string]: PR}"},
  };
  for (const Case& c : cases) {
    // The doc tag is present in each case, so a doc block on a map member would show up as a
    // mismatch.
    const Type holder = Record("H", {{.name = "M", .type = c.type, .tag = R"(json:"m" ts_doc:"not shown")"}});
    TypeScriptify conv = New();
    conv.Prefix = "P";
    // With rec registered first, its declaration stands in the same place whether or not the map
    // refers to it, so one expected text fits all cases.
    conv.Add(&rec, &holder);
    ConvertResult out = conv.Convert();
    ASSERT_TRUE(out.ok()) << out.error;
    // Records are declared (once) however they are reached.
    std::string_view rec_decl = "\nexport interface PR {\n\n}";
    EXPECT_EQ(out.text, std::string(kHeader) + std::string(rec_decl) + "\nexport interface PH {\n    m: " + c.entry + ";\n}")
        << c.type->full_name;
  }
}

// --- Registration and debug output -----------------------------------------

TEST(RegistrationTest, NullDescriptionsAreRejected) {
  TypeScriptify conv = New();
  // Typed variables, because a bare nullptr would fit both pointer overloads behind Add and not
  // compile. AddType takes a single pointer type and has no such problem.
  const Type* none = nullptr;
  const StructType* no_struct = nullptr;
  EXPECT_THROW(conv.Add(none), std::invalid_argument);
  EXPECT_THROW(conv.AddType(nullptr), std::invalid_argument);
  EXPECT_THROW(conv.Add(StructType{}), std::invalid_argument);
  EXPECT_THROW(conv.Add(no_struct), std::invalid_argument);
  // Each argument is checked before it is stored, so after four refusals the converter is still
  // usable and holds no types.
  EXPECT_EQ(conv.Convert().text, kHeader);
}

TEST(DebugTest, ProgressLinesIndentedByDepth) {
  const Type leaf = Record("Leaf", {{.name = "X", .type = Int(), .tag = R"(json:"x")"}});
  const Type outer = Record("Outer", {
                                         {.name = "Kids", .type = SliceOf(SliceOf(&leaf)), .tag = R"(json:"kids")"},
                                         {.name = "One", .type = PointerTo(&leaf), .tag = R"(json:"one")"},
                                         {.name = "M", .type = MapOf(String(), Int()), .tag = R"(json:"m")"},
                                         {.name = "Tags", .type = SliceOf(String()), .tag = R"(json:"tags")"},
                                         {.name = "Skipped", .type = Int(), .tag = R"(json:"-")"},
                                     });
  TypeScriptify conv = New();
  conv.Add(&outer);

  testing::internal::CaptureStdout();
  ASSERT_TRUE(conv.Convert().ok());
  // Converting without debug must write nothing. The capture has to be read before the next one
  // starts, as only one can be active.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  conv.SetDebug(true);
  testing::internal::CaptureStdout();
  // A second run of the same converter starts with nothing declared, so Leaf is converted again
  // and its lines appear.
  ASSERT_TRUE(conv.Convert().ok());
  // Leaf is converted one level down, hence three blanks. The line for Kids names the innermost
  // list, one level of brackets instead of two. One shows Leaf without its pointer and is not
  // followed by a converting line, because Leaf is already declared. Skipped leaves no trace,
  // since a member named "-" is passed over before anything is logged.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Converting type models.Outer\n"
            "- struct slice Outer.Kids ([]models.Leaf)\n"
            "   Converting type models.Leaf\n"
            "   - simple field Leaf.X\n"
            "- struct Outer.One (models.Leaf)\n"
            "- map field Outer.M\n"
            "- slice field Outer.Tags\n");
}

}  // namespace
}  // namespace declgen
