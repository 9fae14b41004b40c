#include "declgen/declgen.h"

#include <fmt/printf.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "declgen/class_builder.h"

namespace declgen {
namespace {

// First line of every output; the blank line after it is added by Convert.
constexpr std::string_view kHeader = "/* Do not change, this code is generated from record types */";

// Removes every leading and trailing character that occurs in `cutset`.
std::string_view TrimChars(std::string_view s, std::string_view cutset) {
  if (cutset.empty()) return s;
  size_t begin = s.find_first_not_of(cutset);
  if (begin == std::string_view::npos) return {};
  size_t end = s.find_last_not_of(cutset);
  return s.substr(begin, end - begin + 1);
}

std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t pos; (pos = s.find(sep, start)) != std::string_view::npos; start = pos + 1) {
    parts.push_back(s.substr(start, pos - start));
  }
  parts.push_back(s.substr(start));
  return parts;
}

}  // namespace

template <typename... Args>
void TypeScriptify::logf(int depth, std::string_view format, const Args&... args) const {
  if (!debug) return;
  std::string line;
  for (int i = 0; i < depth; ++i) line += "   ";
  line += fmt::sprintf(format, args...);
  line += "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
}

// Kinds without an entry (uintptr, complex, composites) need an option.
TypeScriptify::TypeScriptify()
    : kinds{
          {Kind::kBool, "boolean"},
          {Kind::kInt, "number"},
          {Kind::kInt8, "number"},
          {Kind::kInt16, "number"},
          {Kind::kInt32, "number"},
          {Kind::kInt64, "number"},
          {Kind::kUint, "number"},
          {Kind::kUint8, "number"},
          {Kind::kUint16, "number"},
          {Kind::kUint32, "number"},
          {Kind::kUint64, "number"},
          {Kind::kFloat32, "number"},
          {Kind::kFloat64, "number"},
          {Kind::kString, "string"},
      } {}

TypeScriptify New() { return TypeScriptify(); }

TypeScriptify& TypeScriptify::ManageType(const Type* type, TypeOptions options) {
  fieldTypeOptions.insert_or_assign(type, std::move(options));
  return *this;
}

TypeScriptify& TypeScriptify::AddType(const Type* type) {
  if (type == nullptr) throw std::invalid_argument("declgen: cannot register a null type description");
  structTypes.push_back(StructType{.Type = type});
  return *this;
}

void TypeScriptify::AddOne(const StructType& st) {
  if (st.Type == nullptr) throw std::invalid_argument("declgen: cannot register a null type description");
  structTypes.push_back(st);
}

void TypeScriptify::AddOne(const StructType* st) {
  if (st == nullptr) throw std::invalid_argument("declgen: cannot register a null StructType");
  AddOne(*st);
}

ConvertResult TypeScriptify::Convert() {
  alreadyConverted.clear();
  std::string result(kHeader);
  result += "\n\n";
  const std::string cutset = " " + Indent + "\r\n";
  for (const StructType& st : structTypes) {
    ConvertResult decl = convertType(0, st.Type);
    if (!decl.ok()) return {.text = "", .error = std::move(decl.error)};
    // A type already declared in this run contributes an empty line.
    result += "\n";
    result += TrimChars(decl.text, cutset);
  }
  return {.text = std::move(result)};
}

ConvertResult TypeScriptify::convertType(int depth, const Type* t) {
  if (alreadyConverted.contains(t)) return {};
  logf(depth, "Converting type %s", t->full_name);
  // Marked before the members are walked so that a record reaching itself
  // through a member ends there instead of recursing.
  alreadyConverted.insert(t);

  typeScriptClassBuilder builder(kinds, Indent, Prefix, Suffix);
  std::vector<std::string> nested;  // declarations this one needs, in discovery order
  // Converts a record (or any type, for map members) the member needs and keeps
  // its declaration; returns the error of that conversion, if any.
  auto declare = [&](const Type* needed) -> std::optional<std::string> {
    ConvertResult decl = convertType(depth + 1, needed);
    if (!decl.ok()) return std::move(decl.error);
    if (!decl.text.empty()) nested.push_back(std::move(decl.text));
    return std::nullopt;
  };

  for (Field field : deepFields(t)) {
    // One pointer level is looked through; a pointer to a pointer stays one.
    if (field.type->kind == Kind::kPointer) field.type = field.type->elem;
    const Type* ft = field.type;

    std::string name = getJSONFieldName(field);
    if (name.empty() || name == "-") continue;
    TypeOptions opts = getFieldOptions(t, field);

    std::optional<std::string> err;
    if (!opts.TSType.empty()) {
      logf(depth, "- simple field %s.%s", t->name, field.name);
      err = builder.AddSimpleField(name, ft, opts);
    } else if (ft->kind == Kind::kStruct) {
      logf(depth, "- struct %s.%s (%s)", t->name, field.name, ft->full_name);
      err = declare(ft);
      if (!err) builder.AddStructField(name, ft, opts);
    } else if (ft->kind == Kind::kMap) {
      logf(depth, "- map field %s.%s", t->name, field.name);
      // Key first, then value: pointed-to types whatever their kind, records.
      for (const Type* side : {ft->key, ft->elem}) {
        if (err) break;
        if (side->kind == Kind::kPointer) {
          err = declare(side->elem);
        } else if (side->kind == Kind::kStruct) {
          err = declare(side);
        }
      }
      if (!err) builder.AddMapField(name, ft);
    } else if (ft->kind == Kind::kSlice || ft->kind == Kind::kArray) {
      const Type* list = ft;
      if (list->elem->kind == Kind::kPointer) list = list->elem;
      int dims = 1;
      while (list->elem->kind == Kind::kSlice) {
        list = list->elem;
        ++dims;
      }
      const Type* elem = list->elem;
      if (elem->kind == Kind::kStruct) {
        logf(depth, "- struct slice %s.%s (%s)", t->name, field.name, list->full_name);
        err = declare(elem);
        if (!err) builder.AddArrayOfStructsField(name, elem, dims, opts);
      } else {
        logf(depth, "- slice field %s.%s", t->name, field.name);
        err = builder.AddSimpleArrayField(name, elem, dims, opts);
      }
    } else {
      logf(depth, "- simple field %s.%s", t->name, field.name);
      err = builder.AddSimpleField(name, ft, opts);
    }
    if (err) return {.text = "", .error = std::move(*err)};
  }

  std::string out;
  // Needed declarations come first, the one found last at the top.
  for (auto it = nested.rbegin(); it != nested.rend(); ++it) {
    out += *it;
    out += "\n";
  }
  if (!DontExport) out += "export ";
  out += fmt::sprintf("interface %s%s ", Prefix + t->name + Suffix, builder.GetGenericType());
  out += "{\n";
  const std::vector<std::string>& members = builder.fields();
  for (size_t i = 0; i < members.size(); ++i) {
    if (i > 0) out += "\n";
    out += members[i];
  }
  out += "\n}";
  return {.text = std::move(out)};
}

std::vector<Field> TypeScriptify::deepFields(const Type* t) const {
  std::vector<const Type*> embedding;
  std::vector<Field> out;
  deepFields(t, embedding, out);
  return out;
}

// `embedding` holds the records being flattened on the way down. An embedded
// record already among them (a record that embeds a pointer to itself) adds
// nothing: its members are in place already, and flattening it again would
// never end.
void TypeScriptify::deepFields(const Type* t, std::vector<const Type*>& embedding, std::vector<Field>& out) const {
  if (t->kind == Kind::kPointer) t = t->elem;
  if (t->kind != Kind::kStruct) return;
  embedding.push_back(t);
  for (const Field& f : t->fields) {
    const Type* target = nullptr;
    if (f.embedded && f.type->kind == Kind::kStruct) {
      target = f.type;
    } else if (f.embedded && f.type->kind == Kind::kPointer && f.type->elem->kind == Kind::kStruct) {
      target = f.type->elem;
    }
    if (target == nullptr) {
      out.push_back(f);
    } else if (std::find(embedding.begin(), embedding.end(), target) == embedding.end()) {
      deepFields(target, embedding, out);
    }
  }
  embedding.pop_back();
}

std::string TypeScriptify::getJSONFieldName(const Field& field) const {
  std::string tag = field.Tag("json");
  if (tag.empty()) return field.exported ? field.name : "";
  std::vector<std::string_view> parts = Split(tag, ',');
  std::string name(TrimChars(parts[0], Indent));
  for (std::string_view part : parts) {
    // An empty part (",omitempty" has one first) ends the options.
    if (part.empty()) break;
    if (part == "omitempty") return fmt::sprintf("%s?", name);
  }
  return name;
}

TypeOptions TypeScriptify::getFieldOptions(const Type* t, const Field& field) const {
  TypeOptions opts{.TSType = field.Tag("ts_type"), .TSDoc = field.Tag("ts_doc")};
  // Later overrides win: per-record options in registration order, then the
  // global option for the type.
  auto apply = [&opts](const TypeOptions& o) {
    if (!o.TSType.empty()) opts.TSType = o.TSType;
  };
  for (const StructType& st : structTypes) {
    if (st.Type != t || !st.FieldOptions) continue;
    if (auto it = st.FieldOptions->find(field.type); it != st.FieldOptions->end()) apply(it->second);
  }
  if (auto it = fieldTypeOptions.find(field.type); it != fieldTypeOptions.end()) apply(it->second);
  return opts;
}

}  // namespace declgen
