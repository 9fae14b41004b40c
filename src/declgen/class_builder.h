#ifndef ADDRIX_DECLGEN_CLASS_BUILDER_H_
#define ADDRIX_DECLGEN_CLASS_BUILDER_H_

#include <optional>
#include <string>
#include <vector>

#include "declgen/type.h"
#include "declgen/type_options.h"

namespace declgen {

// Collects the member lines of one interface declaration. Created afresh for
// every record converted, so generic letters restart at A per declaration.
// `name` arguments are member names as written (already carrying any "?").
// The Add* operations that can fail return the error text; nothing is added
// then.
class typeScriptClassBuilder {
 public:
  typeScriptClassBuilder(const KindTable& types, std::string indent, std::string prefix, std::string suffix);

  // A member of a basic kind, of interface kind (next generic letter, even
  // when opts.TSType is set) or with opts.TSType set.
  [[nodiscard]] std::optional<std::string> AddSimpleField(const std::string& name, const Type* type,
                                                          const TypeOptions& opts);
  // A list of `elem` values, `dims` levels deep; `elem` must have a table entry.
  [[nodiscard]] std::optional<std::string> AddSimpleArrayField(const std::string& name, const Type* elem, int dims,
                                                               const TypeOptions& opts);
  // A member typed by the declaration of `record`.
  void AddStructField(const std::string& name, const Type* record, const TypeOptions& opts);
  // A list of `record` declarations, `dims` levels deep.
  void AddArrayOfStructsField(const std::string& name, const Type* record, int dims, const TypeOptions& opts);
  // An index-signature member for `map_type`; never documented, never fails.
  void AddMapField(const std::string& name, const Type* map_type);

  // "<A, B, ...>" up to the last letter handed out; "" when none was.
  std::string GetGenericType() const;

  // Member entries in the order added; each may start with a doc block.
  const std::vector<std::string>& fields() const { return fields_; }

 private:
  void addField(const std::string& name, const std::string& type_text, const TypeOptions& opts);

  const KindTable& types_;
  std::string indent_;
  std::vector<std::string> fields_;
  std::string prefix_;
  std::string suffix_;
  // Index of the last generic letter handed out (0 is A); -1 before the first.
  int generic_counter_ = -1;
};

}  // namespace declgen

#endif  // ADDRIX_DECLGEN_CLASS_BUILDER_H_
