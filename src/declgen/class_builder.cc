/*
 * Formats the members of one interface declaration. Each Add operation settles on a type text,
 * taken from the kinds table, an option, a record's name or a generic letter, and all but the map
 * one pass it to addField, which puts indent, name and doc block around it. Letters are handed out
 * as members arrive, so GetGenericType is complete only after the last member was added.
 */
#include "declgen/class_builder.h"

#include <fmt/printf.h>

#include <utility>

namespace declgen {
namespace {

// The type's name is empty for unnamed types, so a pointer member f reads "cannot find type for
// ptr (f/)".
std::string TypeNotFound(Kind kind, const std::string& member, const std::string& type_name) {
  return fmt::sprintf("cannot find type for %s (%s/%s)", KindName(kind), member, type_name);
}

std::string Brackets(int dims) {
  std::string out;
  for (int i = 0; i < dims; ++i) out += "[]";
  return out;
}

}  // namespace

typeScriptClassBuilder::typeScriptClassBuilder(const KindTable& types, std::string indent, std::string prefix,
                                               std::string suffix)
    : types_(types), indent_(std::move(indent)), prefix_(std::move(prefix)), suffix_(std::move(suffix)) {}

std::optional<std::string> typeScriptClassBuilder::AddSimpleField(const std::string& name, const Type* type,
                                                                  const TypeOptions& opts) {
  std::string type_text;
  if (type->kind == Kind::kInterface) {
    // An any-value member becomes a type parameter of the declaration.
    type_text = std::string(1, static_cast<char>(66 + generic_counter_));
    // Starting at -1, the first letter is 66 - 1 = 65, which is A, and the counter becomes 0; the
    // second is B.
    ++generic_counter_;
  } else if (!opts.TSType.empty()) {
    type_text = opts.TSType;
  } else if (auto it = types_.find(type->kind); it != types_.end()) {
    type_text = it->second;
  }
  // A table entry with an empty text counts as missing too.
  if (type_text.empty()) return TypeNotFound(type->kind, name, type->name);
  addField(name, type_text, opts);
  return std::nullopt;
}

std::optional<std::string> typeScriptClassBuilder::AddSimpleArrayField(const std::string& name, const Type* elem,
                                                                       int dims, const TypeOptions& opts) {
  auto it = types_.find(elem->kind);
  // Only the doc text of opts matters here, because convertType sends a member with a type option
  // to AddSimpleField.
  if (it == types_.end() || it->second.empty()) return TypeNotFound(elem->kind, name, elem->name);
  addField(name, it->second + Brackets(dims), opts);
  return std::nullopt;
}

void typeScriptClassBuilder::AddStructField(const std::string& name, const Type* record, const TypeOptions& opts) {
  addField(name, prefix_ + record->name + suffix_, opts);
}

void typeScriptClassBuilder::AddArrayOfStructsField(const std::string& name, const Type* record, int dims,
                                                    const TypeOptions& opts) {
  // Prefix I, suffix Dto and two levels turn Row into IRowDto[][].
  addField(name, prefix_ + record->name + suffix_ + Brackets(dims), opts);
}

void typeScriptClassBuilder::AddMapField(const std::string& name, const Type* map_type) {
  const Type* key = map_type->key;
  const Type* value = map_type->elem;
  std::string value_text;
  switch (value->kind) {
    case Kind::kArray:
    case Kind::kSlice:
      // One pair of brackets whatever the depth, without translating the name.
      value_text = value->elem->name + "[]";
      break;
    case Kind::kPointer:
      value_text = value->elem->name;
      break;
    case Kind::kStruct:
      value_text = prefix_ + value->name;
      break;
    default:
      if (auto it = types_.find(value->kind); it != types_.end()) {
        value_text = it->second;
      } else {
        value_text = value->name;
      }
  }
  fields_.push_back(fmt::sprintf("%s%s: {[key: %s]: %s};", indent_, name, key->name, value_text));
}

std::string typeScriptClassBuilder::GetGenericType() const {
  if (generic_counter_ < 0) return "";
  std::string letters;
  // The counter is an index, not a count, so the bound is inclusive: 1 gives <A, B>.
  for (int i = 0; i <= generic_counter_; ++i) {
    if (i > 0) letters += ", ";
    letters += static_cast<char>('A' + i);
  }
  return fmt::sprintf("<%s>", letters);
}

void typeScriptClassBuilder::addField(const std::string& name, const std::string& type_text, const TypeOptions& opts) {
  std::string entry;
  if (!opts.TSDoc.empty()) {
    // The doc text goes in as given; its own line feeds are not re-indented.
    entry += indent_ + "/**\n";
    entry += indent_ + " *\n";
    entry += indent_ + " * " + opts.TSDoc + "\n";
    entry += indent_ + " */\n";
  }
  entry += indent_ + name + ": " + type_text + ";";
  // Doc block and member line form one entry without a final line feed; convertType puts the line
  // feeds between entries.
  fields_.push_back(std::move(entry));
}

}  // namespace declgen
