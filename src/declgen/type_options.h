#ifndef ADDRIX_DECLGEN_TYPE_OPTIONS_H_
#define ADDRIX_DECLGEN_TYPE_OPTIONS_H_

#include <map>
#include <string>

#include "declgen/type.h"

namespace declgen {

// Override for the members of one type.
struct TypeOptions {
  std::string TSType{};  // TypeScript type text to write; empty means no override
  std::string TSDoc{};   // only a field's "ts_doc" tag documents a member; never read from options
};

// Kind to TypeScript type text; kinds without an entry cannot be written
// unless an option or tag names their type.
using KindTable = std::map<Kind, std::string>;

}  // namespace declgen

#endif  // ADDRIX_DECLGEN_TYPE_OPTIONS_H_
